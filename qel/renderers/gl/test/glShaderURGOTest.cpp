/*
 * glShaderURGOTest.cpp --
 *
 *    URGO to GLSL: the texts of instructions, operands, immediates and
 *    flow control, the limits of a translation, the input it refuses
 *    without ending the process, and that what it writes is GLSL that an
 *    independent front end (glslangValidator) accepts.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLContext.h"
#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "dxbcFixtures.h"
#include "keshGL.h"
#include "logLines.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "testSupport.h"
#include "urgoChecker.h"
#include "urgoShaders.h"
#include "urgoText.h"

namespace {

// The result of one translation, kept after the translator's own buffers are released. ok is false
// when the program was refused or its text did not parse; a blanked shader still has ok true, with
// both strings empty.
struct Translation {
   bool ok = false;
   std::string decls, body;
   // The record outlives its texts. Tests read its scan, usage and stage after
   // GLShader_FreeTranslation, but declText and bodyText are not to be used until a test points
   // them at strings of its own, as the stipple strip test does.
   GLShader shader;
};

/* Host flags the emission table is patched from. */
struct HostFlags {
   bool glsl400 = true;
   bool uintBitwise = false;
   bool buggyMix = false;
   // Lowers the nesting depth at which a shader is blanked: 25 nested ifs are too many with it,
   // while 30 are accepted without it.
   bool blankDeepNesting = false;
};

void
SetHost(const HostFlags &h)
{
   // Clears the whole manager, so whatever a test has set in it by hand is lost at the next
   // SetHost, and Translate calls SetHost too. Fields such as gl44, hasTextureSwizzle or
   // atomicBarrier therefore have to be set after this and before the program or stage that
   // depends on them is built.
   memset(&glManager, 0, sizeof glManager);
   glManager.glsl400 = h.glsl400;
   glManager.maxVertexAttribs = 16;   /* a desktop driver's attribute limit */
   glManager.quirks.uintBitwiseIssue = h.uintBitwise;
   glManager.quirks.buggyGLSLMix = h.buggyMix;
   glManager.quirks.blankDeepNesting = h.blankDeepNesting;
   /* The extensions of a current desktop driver, so that whole stages validate. */
   for (KeshGLExtension *e : {&keshExt_GL_ARB_shader_bit_encoding, &keshExt_GL_ARB_gpu_shader5,
                              &keshExt_GL_ARB_shading_language_packing,
                              &keshExt_GL_ARB_tessellation_shader,
                              &keshExt_GL_ARB_texture_query_levels,
                              &keshExt_GL_ARB_texture_query_lod, &keshExt_GL_ARB_compute_shader,
                              &keshExt_GL_ARB_shader_image_load_store,
                              &keshExt_GL_ARB_shader_image_size,
                              &keshExt_GL_ARB_shader_atomic_counters,
                              &keshExt_GL_ARB_shader_storage_buffer_object,
                              &keshExt_GL_ARB_shading_language_420pack,
                              &keshExt_GL_ARB_sample_shading}) {
      // The extension flags live outside glManager, so the memset leaves them alone and this loop
      // turns on just the listed ones. An extension outside the list keeps what an earlier test
      // gave it, which is why tests that switch one on put it back to 0.
      e->present = 1;
   }
   // Comes last because the table is patched from the flags set above; called any earlier, it
   // would be patched from the cleared ones.
   GLShader_InitOpcodeTable();
}

// Runs the translator under the host as it stands, so the caller has to have called SetHost. The
// words stay the caller's to free.
Translation
TranslateWords(const uint32_t *words, uint32_t stage)
{
   Translation t;
   // A Translation declared this way leaves the record's bytes undefined. Zeroing them makes both
   // text pointers null, so the checks below hold even if the translator gives up before it writes
   // a text.
   memset(&t.shader, 0, sizeof t.shader);
   t.ok = GLShader_TranslateURGO(&t.shader, stage, words, nullptr);
   // A null text and an empty text both end as an empty string, which is what the blanking tests
   // compare with.
   if (t.shader.declText != nullptr) {
      t.decls = t.shader.declText;
   }
   if (t.shader.bodyText != nullptr) {
      t.body = t.shader.bodyText;
   }
   // Has to follow the copies above, since the texts belong to the translation and go with it.
   GLShader_FreeTranslation(&t.shader);
   return t;
}

uint32_t
StageOf(const uint32_t *words)
{
   // The second word of a program carries the stage in its low four bits; the hand-made programs
   // below put a plain URGO_STAGE value there. Both header words have to exist for this read.
   return words[1] & 0xF;
}

// Text to GLSL in one step: the host is set, the text parsed, and the stage taken from the parsed
// program instead of from the caller. A test that needs further glManager fields sets them after
// this returns, or uses StageWithHost if the translation itself depends on them.
Translation
Translate(const std::string &text, const HostFlags &host = HostFlags())
{
   SetHost(host);
   uint32_t *w = UrgoText_Parse(text.c_str(), nullptr, nullptr);
   // A text that does not parse is reported together with the log's lines. The empty Translation
   // returned then has ok false, so a caller's ASSERT_TRUE(t.ok) stops before it looks at the
   // texts.
   EXPECT_NE(w, nullptr) << text << nvltest::LogLines::Shared()->Text();
   if (w == nullptr) {
      return Translation();
   }
   Translation t = TranslateWords(w, StageOf(w));
   UrgoProgram_Free(w);
   return t;
}

/*
 * A whole stage: the stage assembly, then the translated declarations and
 * body, in the order they go to the GL. The usage and resources of the
 * translation are kept in the Translation's shader record.
 */
std::string
TestStage(const Translation &t, uint32_t stage, uint32_t version)
{
   // The build record is zeroed first, so there are no neighbouring stages, no bound views and no
   // variant flags beyond the fields set here.
   GLShaderStageBuild build;
   memset(&build, 0, sizeof build);
   build.stage = stage;
   build.shader = &t.shader;
   // UAV bindings are counted over the mask of the whole program. With a stage on its own, the
   // UAVs it references are that program.
   build.programUAVMask = t.shader.scan.referencedUAVs;
   build.domainControlPoints = 3;
   bool glsl400 = glManager.glsl400;
   // The stage assembly reads this flag, so it is swapped just around the call and put back. A
   // body translated for a GLSL 1.50 host is thereby still checked inside a 4.00 stage when
   // version is left at its default.
   glManager.glsl400 = version >= 400;
   char *front = GLShaderURGO_BuildStage(&build);
   glManager.glsl400 = glsl400;
   std::string s = front;
   QELMemMgr_Free(QELMemKind_GLTransient, front);
   if (stage == URGO_STAGE_COMP) {
      /* glslang refuses compute stages below 4.20 whatever the extensions. */
      s.replace(0, s.find('\n'), "#version 450");
   }
   return s + t.decls + t.body;
}

/* glslangValidator's verdict on a whole stage text (extension names the stage); empty if good. */
std::string
ValidateText(const std::string &text, const char *extension)
{
   nvltest::TempDir dir;
   std::string path = dir.Join(std::string("stage") + extension);
   EXPECT_TRUE(nvltest::WriteFile(path, text));
   std::string out;
   int rc = nvltest::RunShell("glslangValidator " + path + " 2>&1", &out);
   // The failure text joins the tool's output and the shader, so a failed comparison with an empty
   // string prints both. The added newline keeps the result non-empty even if the tool fails
   // without printing anything.
   return rc == 0 ? std::string() : out + "\n" + text;
}

/* glslangValidator's verdict on a vertex and pixel text linked together; empty if good. */
std::string
ValidateLinked(const std::string &vs, const std::string &ps)
{
   nvltest::TempDir dir;
   EXPECT_TRUE(nvltest::WriteFile(dir.Join("s.vert"), vs));
   EXPECT_TRUE(nvltest::WriteFile(dir.Join("s.frag"), ps));
   std::string out;
   // The file endings tell the tool which stage each file holds, and -l makes it link the two, so
   // the interface between the stages is checked and not just each stage by itself.
   int rc = nvltest::RunShell(
      "glslangValidator -l " + dir.Join("s.vert") + " " + dir.Join("s.frag") + " 2>&1", &out);
   return rc == 0 ? std::string() : out + vs + "\n----\n" + ps;
}

std::string
Validate(const Translation &t, uint32_t stage, uint32_t version = 400)
{
   // Indexed by the URGO stage number, so the order is vertex, pixel, geometry, hull, domain,
   // compute. A stage above 5 would read past the table.
   static const char *const kExt[6] = {".vert", ".frag", ".geom", ".tesc", ".tese", ".comp"};
   return ValidateText(TestStage(t, stage, version), kExt[stage]);
}

// Without the tool the text comparisons of most tests still run and just the front-end checks drop
// out; the corpus tests, which are about the front end, are skipped as a whole.
bool
HaveValidator()
{
   return nvltest::HaveProgram("glslangValidator");
}

/* ------------------------------------------------------------------ */
/* Texts of single instructions.                                        */

struct TextCase {
   // Becomes part of the test's name, so it has to be unique in the table and made of letters,
   // digits and underscores, as GoogleTest demands.
   const char *name;
   const char *program;
   const char *expected;   /* a piece of the body, or of the declarations */
   bool inDecls;
   HostFlags host;
   bool noGLEquivalent = false;   /* no GL sampling function does it: the stage cannot compile */
};

class InstructionText : public ::testing::TestWithParam<TextCase> {};

TEST_P(InstructionText, WritesTheExpectedGLSL)
{
   const TextCase &c = GetParam();
   Translation t = Translate(c.program, c.host);
   ASSERT_TRUE(t.ok);
   const std::string &where = c.inDecls ? t.decls : t.body;
   // The match is literal, newlines and semicolons included, so a change in the spacing of the
   // emitted text shows up here as well as a change in meaning.
   EXPECT_NE(where.find(c.expected), std::string::npos)
      << "expected:\n" << c.expected << "\ndecls:\n" << t.decls << "\nbody:\n" << t.body;
   if (HaveValidator()) {
      // Works both ways: an ordinary case must be accepted, and a case marked noGLEquivalent must
      // be rejected. If the front end began to accept such a case, the test would fail and show
      // that the mark no longer holds.
      EXPECT_EQ(Validate(t, t.shader.stage).empty(), !c.noGLEquivalent);
   }
}

// The two flags together decide how MOVC is written: neither gives mix(), the mix flag alone gives
// a selection by bit masks, and both give one conditional per component.
HostFlags
Quirks(bool uintBitwise, bool buggyMix)
{
   HostFlags h;
   h.uintBitwise = uintBitwise;
   h.buggyMix = buggyMix;
   return h;
}

// A host below GLSL 4.00. The table shows the difference with UMUL: umulExtended is not used
// there, and the high half of the product becomes a constant zero.
HostFlags
Glsl150()
{
   HostFlags h;
   h.glsl400 = false;
   return h;
}

// Register numbers in the expected texts follow from the declarations. TEMP[0..9] fills R[0] to
// R[9], so the scratch register for UDIV's first result is R[10] and the array is declared as
// R[11]; SINCOS after TEMP[0..2] gets R[3] the same way. The scratch keeps the first result until
// the second is written, so a destination that is also a source is not overwritten early. In the
// raw UAV store the byte address is divided by 4 and the component number added, which gives + 0u
// and + 1u for .xy.
const TextCase kTextCases[] = {
   {"UdivBothDestinationsGoThroughATemporary",
    "VERT\nDCL TEMP[0..9]\n0: UDIV TEMP[2].y, TEMP[3].x, TEMP[0], TEMP[1]\n1: RET\n",
    "R[10].y = UDIV_QUOT(R[0],R[1]).y;\nR[3].x = UDIV_REM(R[0],R[1]).x;\nR[2].y = R[10].y;\n",
    false, {}},
   {"UdivTemporaryWidensTheRegisterArray",
    "VERT\nDCL TEMP[0..9]\n0: UDIV TEMP[2].y, TEMP[3].x, TEMP[0], TEMP[1]\n1: RET\n",
    "vec4 R[11];\n", true, {}},
   {"NaNImmediateIsWrittenAsBits",
    "VERT\nDCL TEMP[0]\nIMM UINT32 {1065353216, 1056964608, 2143289344, 1073741824}\n"
    "0: MOV TEMP[0], IMM[0]\n1: RET\n",
    "R[0] = uintBitsToFloat(uvec4(1065353216u, 1056964608u, 2143289344u, 1073741824u));\n",
    false, {}},
   {"DomainReadsAPatchConstant",
    "DOMA\nPROPERTY TESS_DOMAIN TRI\nDCL INPUT_PATCH_CONSTANT[2]\nDCL TEMP[0]\n"
    "0: MOV TEMP[0], INPUT_PATCH_CONSTANT[2]\n1: RET\n",
    "R[0] = patch_const[2];\n", false, {}},
   {"DomainReadsAPatchConstantRelatively",
    "DOMA\nPROPERTY TESS_DOMAIN TRI\nDCL INPUT_PATCH_CONSTANT[0..3]\nDCL TEMP[0..1]\n"
    "0: MOV TEMP[0], INPUT_PATCH_CONSTANT[TEMP[1].x+1]\n1: RET\n",
    "R[0] = patch_const[clamp(", false, {}},
   {"FloatImmediateIsAVector",
    "VERT\nDCL TEMP[0..1]\nIMM FLT32 {1, 0.5, 2, 3}\n0: ADD TEMP[0], TEMP[1], IMM[0]\n1: RET\n",
    "R[0] = ADD(R[1],vec4(1, 0.5, 2, 3));\n", false, {}},
   {"ConstantPastTheDeclaredOnesReadsZero",
    "VERT\nDCL CONST[0..5]\nDCL TEMP[0]\n0: MOV TEMP[0], CONST[7].yzwx\n1: RET\n",
    "R[0] = vec4(0.0f).yzwx;\n", false, {}},
   {"RelativeConstantIsBoundsTested",
    "VERT\nDCL CONST[0..5]\nDCL TEMP[0..1]\n0: MOV TEMP[0], CONST[TEMP[1].x+2]\n1: RET\n",
    "R[0] = (uint((2+floatBitsToInt(R[1]).x)) < 6U ? C[(2+floatBitsToInt(R[1]).x)] : "
    "vec4(0.0f));\n",
    false, {}},
   {"ImmediateConstantBufferOfEightWords",
    "VERT\nIMM ARRAY32 { {1065353216, 0, 0, 1065353216} {0, 1073741824, 0, 0} }\n0: RET\n",
    "vec4 IA[2] = vec4[](\n"
    "   uintBitsToFloat(uvec4(1065353216u, 0u, 0u, 1065353216u)), // (1.000000, 0.000000, "
    "0.000000, 1.000000)\n"
    "   uintBitsToFloat(uvec4(0u, 1073741824u, 0u, 0u)) // (0.000000, 2.000000, 0.000000, "
    "0.000000)\n);\n",
    true, {}},
   {"TwoBreaksAreOne",
    "VERT\n0: BGNLOOP\n1: BRK\n2: BRK\n3: ENDLOOP\n4: RET\n", "while(true){\nbreak;\n}\n", false,
    {}},
   {"CaseBeforeEndSwitchGetsABreak",
    "VERT\nDCL TEMP[0]\nIMM INT32 {3, 0, 0, 0}\n0: SWITCH TEMP[0].x\n1: CASE IMM[0].x\n"
    "2: ENDSWITCH\n3: RET\n",
    "switch (floatBitsToUint(R[0].xxxx).x) {\ncase 3u:\nbreak;\n}\n", false, {}},
   {"Dp3IntoOneComponent",
    "VERT\nDCL TEMP[0..2]\n0: DP3 TEMP[0].x, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].x = DP3(R[1],R[2]);\n", false, {}},
   {"Dp3IntoTwoComponents",
    "VERT\nDCL TEMP[0..2]\n0: DP3 TEMP[0].xy, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].xy = vec2(DP3(R[1],R[2]));\n", false, {}},
   {"MulKeepsTheMask", "VERT\nDCL TEMP[0..2]\n0: MUL TEMP[0].xz, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].xz = MUL(R[1],R[2]).xz;\n", false, {}},
   {"SaturatedAdd", "VERT\nDCL TEMP[0..2]\n0: ADD_SAT TEMP[0].xy, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].xy = min(max(ADD(R[1],R[2]), 0.0), 1.0).xy;\n", false, {}},
   {"SaturatedDoubleAdd",
    "VERT\nDCL TEMP[0..2]\n0: DADD_SAT TEMP[0].xy, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].xy = dvec2_bits_to_vec4(clamp(vec4_bits_to_dvec2(DADD(R[1],R[2])), dvec2(0.0), "
    "dvec2(1.0))).xy;\n",
    false, {}},
   {"IntegerNegateOfImax",
    "VERT\nDCL TEMP[0..2]\n0: IMAX TEMP[0], -TEMP[1], TEMP[2]\n1: RET\n",
    "IMAX(intBitsToFloat(ivec4(0) - floatBitsToInt(R[1])),R[2])", false, {}},
   {"FloatNegateOfAdd", "VERT\nDCL TEMP[0..2]\n0: ADD TEMP[0], -TEMP[1], TEMP[2]\n1: RET\n",
    "ADD((vec4(0)-R[1]),R[2])", false, {}},
   {"NegateOfF16ToF32FlipsTheSignBit",
    "VERT\nDCL TEMP[0..1]\n0: F16TOF32 TEMP[0], -TEMP[1]\n1: RET\n",
    "f16tof32(uintBitsToFloat(floatBitsToUint(R[1])^0x8000))", false, {}},
   {"MovcWithBothQuirksSelectsPerComponent",
    "VERT\nDCL TEMP[0..3]\n0: MOVC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: RET\n",
    "return vec4(b.x ? v1.x : v2.x, b.y ? v1.y : v2.y, b.z ? v1.z : v2.z, b.w ? v1.w : v2.w);",
    true, Quirks(true, true)},
   {"MovcWithTheMixQuirkSelectsByMasks",
    "VERT\nDCL TEMP[0..3]\n0: MOVC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: RET\n",
    "uvec4 mask = uvec4(0) - uvec4(b);\n", true, Quirks(false, true)},
   {"MovcWithoutQuirksUsesMix",
    "VERT\nDCL TEMP[0..3]\n0: MOVC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: RET\n",
    "return mix(v2, v1, bvec4(floatBitsToUint(v0)));}", true, {}},
   {"UintBitwiseQuirkClampsAnd",
    "VERT\nDCL TEMP[0..2]\n0: AND TEMP[0], TEMP[1], TEMP[2]\n1: RET\n",
    "#define AND(v0, v1) (uintBitsToFloat(max(uvec4(0),   (floatBitsToUint(v0) & "
    "floatBitsToUint(v1)))))\n",
    true, Quirks(true, false)},
   {"UmulHighHalfWithGLSL400",
    "VERT\nDCL TEMP[0..3]\n0: UMUL TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: RET\n",
    "umulExtended(floatBitsToUint(v0), floatBitsToUint(v1), hi, lo);", true, {}},
   {"UmulHighHalfIsZeroBeforeGLSL400",
    "VERT\nDCL TEMP[0..3]\n0: UMUL TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: RET\n",
    "#define UMUL_HI(v0, v1) vec4(0)", true, Glsl150()},
   {"IfOnAFloatTestsItsBool",
    "VERT\nDCL TEMP[0]\n0: IF TEMP[0].y\n1: ELSE\n2: ENDIF\n3: RET\n",
    "if (bool(R[0].y)) {\n} else {\n}\n", false, {}},
   {"UifOnZero", "VERT\nDCL TEMP[0]\n0: UIF_Z TEMP[0].x\n1: ENDIF\n2: RET\n",
    "if (!bool(floatBitsToUint(R[0].x))) {\n}\n", false, {}},
   {"DiscardOnNonZero", "FRAG\nDCL TEMP[0]\n0: DISCARDC_NZ TEMP[0]\n1: RET\n",
    "do { if (any(bvec4(floatBitsToUint(R[0])))) discard; } while (false);\n", false, {}},
   {"SubroutineAndCall",
    "VERT\nIMM INT32 {2, 0, 0, 0}\n0: CAL :2\n1: RET\n2: BGNSUB IMM[0].x\n3: RET\n4: ENDSUB\n"
    "5: END\n",
    "shader_fn_2();return;\n}\nvoid shader_fn_2() {\nreturn;\n}\n", false, {}},
   {"SubroutinePrototype", "VERT\nIMM INT32 {2, 0, 0, 0}\n0: CAL :2\n1: RET\n2: BGNSUB IMM[0].x\n"
    "3: ENDSUB\n4: END\n",
    "void shader_fn_2();\n", true, {}},
   {"DoubleCompareSwizzlesBothResults",
    "VERT\nDCL TEMP[0..2]\n0: DEQ TEMP[0].xy, TEMP[1], TEMP[2]\n1: RET\n",
    "R[0].xy = DEQ(R[1], R[2]).xyyy.xy;\n", false, {}},
   {"SincosBothResults", "VERT\nDCL TEMP[0..2]\n0: SINCOS TEMP[0], TEMP[1], TEMP[2]\n1: RET\n",
    "R[3] = SINCOS_SIN(R[2]);\nR[1] = SINCOS_COS(R[2]);\nR[0] = R[3];\n", false, {}},
   {"RelativeTemporaryArrayIsClamped",
    "VERT\nDCL TEMP[0]\nDCL TEMPX[1][0..3]\n0: MOV TEMP[0], TEMPX[1][TEMP[0].x+1]\n1: RET\n",
    "R[0] = RA1[clamp(int((1+floatBitsToInt(R[0]).x)), 0, RA1.length() - 1)];\n", false, {}},
   {"SampleOfTheFourthCombination",
    "FRAG\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 2D, FLOAT\n"
    "DCL RES[2], TYPED, 2D, FLOAT\nDCL RES[3], TYPED, 2D, FLOAT\nDCL SAMP[0]\nDCL TEMP[0..1]\n"
    "0: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n1: SAMPLE TEMP[1], TEMP[0], RES[1], SAMP[0]\n"
    "2: SAMPLE TEMP[1], TEMP[0], RES[2], SAMP[0]\n3: SAMPLE TEMP[1].xy, TEMP[0], RES[3], SAMP[0]\n"
    "4: RET\n",
    "R[1].xy = ConvertTextureFormat3(SAMPLE_2D(R[0],S3,ivec3(0, 0, 0))).xy;\n", false, {}},
   {"TwoSamplersOfOneTextureAreTwoCombinations",
    "FRAG\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\nDCL SAMP[1]\nDCL TEMP[0..1]\n"
    "0: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n1: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[1]\n"
    "2: RET\n",
    "R[1] = ConvertTextureFormat0(SAMPLE_2D(R[0],S0,ivec3(0, 0, 0)));\n"
    "R[1] = ConvertTextureFormat1(SAMPLE_2D(R[0],S1,ivec3(0, 0, 0)));\n",
    false, {}},
   {"SampleWithTexelOffsets",
    "FRAG\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\nDCL TEMP[0..1]\n"
    "0: SAMPLE TEMP[1], TEMP[0], RES[0].yxzw, SAMP[0], (1,-2,0)\n1: RET\n",
    "SAMPLE_2D(R[0],S0,ivec3(1, -2, 0))).yxzw;\n", false, {}},
   {"CompareSampleOnA3DTextureKeepsThe3DKind",
    "FRAG\nDCL RES[0], TYPED, 3D, FLOAT\nDCL SAMP[0], COMPARISON\nDCL TEMP[0..1]\n"
    "0: SAMPLE_C TEMP[1], TEMP[0], RES[0], SAMP[0], TEMP[1].x\n1: RET\n",
    "ConvertTextureFormat0(SAMPLE_C_3D(R[0],R[1].xxxx,S0,ivec3(0, 0, 0)))", false, {}, true},
   {"LoadFromABufferUsesTheSlot",
    "VERT\nDCL RES[5], TYPED, BUFFER, UINT\nDCL TEMP[0..1]\n"
    "0: LOAD TEMP[1], TEMP[0], RES[5]\n1: RET\n",
    "R[1] = uintBitsToFloat(ld_tb_v5(floatBitsToInt(R[0].x)));\n", false, {}},
   {"RawUavStoreWritesOneWordPerComponent",
    "COMP\nDCL UAV[1], RAW\nDCL TEMP[0..1]\n0: STORE_RAW UAV[1].xy, TEMP[0].x, TEMP[1]\n1: RET\n",
    "G_u1( , imageStore(U1, UA_u1(floatBitsToUint(R[0].xxxx).x/4u + 0u), "
    "floatBitsToUint(R[1]).xxxx));\n"
    "G_u1( , imageStore(U1, UA_u1(floatBitsToUint(R[0].xxxx).x/4u + 1u), "
    "floatBitsToUint(R[1]).yxxx));\n",
    false, {}},
   {"CoarseDerivativeInAPixelShader",
    "FRAG\nDCL TEMP[0..1]\n0: DERIV_RTX_COARSE TEMP[0], TEMP[1]\n1: RET\n",
    "R[0] = dFdx(R[1]);\n", false, {}},
};

// The row's name replaces the running number GoogleTest would append, so a failure names its case
// and the names do not shift when a row is added.
INSTANTIATE_TEST_SUITE_P(GLShaderURGO, InstructionText, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase> &i) {
                            return std::string(i.param.name);
                         });

/* ------------------------------------------------------------------ */
/* Limits.                                                              */

std::string
Nested(const char *open, const char *close, uint32_t depth)
{
   // Writes depth openings, depth closings and a RET, with the instruction labels numbered in one
   // run. A depth of 2 gives 0 and 1 for the openings, 2 and 3 for the closings and 4 for the RET.
   // The one temporary is there for conditions such as IF TEMP[0].x.
   std::string s = "VERT\nDCL TEMP[0]\n";
   uint32_t n = 0;
   for (uint32_t i = 0; i < depth; i++) {
      s += std::to_string(n++) + ": " + open + "\n";
   }
   for (uint32_t i = 0; i < depth; i++) {
      s += std::to_string(n++) + ": " + close + "\n";
   }
   s += std::to_string(n) + ": RET\n";
   return s;
}

// The limit depends on the kind of block: 25 nested loops are too deep, while 30 nested ifs are
// accepted and 37 are not. With blankDeepNesting, 25 ifs are already too many. Going past the
// limit is no refusal: the translation reports success, leaves both texts empty and logs the
// reason.
TEST(GLShaderURGOLimits, NestingBlanksOnlyPastTheLimit)
{
   struct {
      const char *name;
      const char *open;
      const char *close;
      uint32_t depth;
      bool quirk;
      bool blanked;
   } cases[] = {
      {"25 loops", "BGNLOOP", "ENDLOOP", 25, false, true},
      {"24 loops", "BGNLOOP", "ENDLOOP", 10, false, false},
      {"30 ifs", "IF TEMP[0].x", "ENDIF", 30, false, false},
      {"37 ifs", "IF TEMP[0].x", "ENDIF", 37, false, true},
      {"25 ifs with the driver quirk", "IF TEMP[0].x", "ENDIF", 25, true, true},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const auto &c : cases) {
      // The log is shared by the tests and keeps its lines, so it is emptied per case; otherwise
      // the message of a blanked case would satisfy Has for the next one.
      log->Clear();
      HostFlags h;
      h.blankDeepNesting = c.quirk;
      Translation t = Translate(Nested(c.open, c.close, c.depth), h);
      ASSERT_TRUE(t.ok) << c.name;
      EXPECT_EQ(t.body.empty(), c.blanked) << c.name;
      // Blanking has to take the declarations along with the body, while a case under the limit
      // has to keep its text.
      EXPECT_EQ(t.decls.empty() && t.body.empty(), c.blanked) << c.name;
      EXPECT_EQ(log->Has("Control flow stack too deep"), c.blanked) << c.name;
      if (!c.blanked && HaveValidator()) {
         EXPECT_EQ(Validate(t, URGO_STAGE_VERT), "") << c.name;
      }
   }
}

// The program has 9601 instructions: ADD at 0 to 9599 and one MUL at 9600. Counting 9600 ADD calls
// and finding no MUL shows that the translation stops exactly at the limit and keeps what came
// before it, in contrast to the nesting limit, which blanks the shader.
TEST(GLShaderURGOLimits, TooManyInstructionsKeepsTheFirst9600)
{
   std::string s = "VERT\nDCL TEMP[0..1]\n";
   for (uint32_t i = 0; i < 9601; i++) {
      s += std::to_string(i) + ": " + (i == 9600 ? "MUL" : "ADD") + " TEMP[0], TEMP[0], TEMP[1]\n";
   }
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   Translation t = Translate(s);
   ASSERT_TRUE(t.ok);
   size_t adds = 0;
   for (size_t p = t.body.find("ADD("); p != std::string::npos; p = t.body.find("ADD(", p + 1)) {
      adds++;
   }
   EXPECT_EQ(adds, 9600u);
   EXPECT_EQ(t.body.find("MUL("), std::string::npos);
   std::string text = log->Text();
   size_t first = text.find("Too many instructions, stopping translation.");
   EXPECT_NE(first, std::string::npos);
   EXPECT_EQ(text.find("Too many instructions", first + 1), std::string::npos);
}

/* The builder stops at 32 inputs, so the program is written word by word. */
TEST(GLShaderURGOLimits, The33rdInputIsRefused)
{
   // The first word is a placeholder that is filled in once the length is known; the second is the
   // stage.
   std::vector<uint32_t> w = {0, URGO_STAGE_VERT};
   for (uint32_t i = 0; i < 33; i++) {
      // Starts a declaration of three words, and the 3 at bit 3 is that length. The other
      // hand-made tokens follow the same rule: 2 for a declaration without a semantic, 5 for an
      // immediate, 4 for a MOV and 1 for a RET.
      w.push_back(URGO_TOKEN_DCL | 3u << 3 | URGO_FILE_IN << 10 | 0xFu << 16 | 1u << 26);
      // First and last register share this word, in its low and high halves. The modulo keeps the
      // register below 32, so the 33rd declaration names register 0 again but brings semantic
      // index 32, which no earlier entry has, and so asks for a slot of its own.
      w.push_back((i % 32) | (i % 32) << 16);
      w.push_back(URGO_SEM_GENERIC | i << 8);
   }
   // The low byte is 2 and the bits from 8 up count the words after the two header words. 33
   // declarations of three words make 99, so the result is 2 | 99 << 8.
   w[0] = 2 | (uint32_t)(w.size() - 2) << 8;
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   SetHost(HostFlags());
   Translation t = TranslateWords(w.data(), URGO_STAGE_VERT);
   ASSERT_TRUE(t.ok);
   // The surplus declaration is dropped and logged while the first 32 stay. The program as a whole
   // is still translated, which is why ok is true.
   EXPECT_EQ(t.shader.usage.inputDeclCount, 32u);
   EXPECT_TRUE(log->Has("AddRegisterDeclaration: Ran out of input decl slots."));
}

/* ------------------------------------------------------------------ */
/* Input it cannot take blanks the shader instead of ending the process.  */

TEST(GLShaderURGOFailures, UntranslatableProgramsBlankTheShader)
{
   // Each row is a complete program with one odd token. The header counts the body's words
   // correctly, so what the translator stops at is the token and not the length.
   struct {
      const char *name;
      std::vector<uint32_t> words;
   } cases[] = {
      /* A property id past the known ones. */
      {"UnknownProperty", {2u | 2u << 8, URGO_STAGE_VERT, 3u | 2u << 3 | 40u << 11, 0}},
      /* A section kind past HS_JOIN_PHASE. */
      {"UnknownSection", {2u | 1u << 8, URGO_STAGE_HULL, 4u | 9u << 3}},
      /* A declaration of the STREAM file. */
      {"StreamDeclaration", {2u | 2u << 8, URGO_STAGE_GEOM, 0u | URGO_FILE_STREAM << 10, 0}},
      /* An immediate of a type no writer makes. */
      {"OddImmediateType", {2u | 5u << 8, URGO_STAGE_VERT, 1u | 5u << 3 | 9u << 18, 1, 2, 3, 4}},
      /* Tessellation properties the domain stage's layout has no name for. */
      {"TessDomainPastQuads", {2u | 2u << 8, URGO_STAGE_HULL, 3u | 2u << 3 | 7u << 11, 3}},
      {"TessPartitioningPastFractionalEven",
       {2u | 2u << 8, URGO_STAGE_HULL, 3u | 2u << 3 | 8u << 11, 4}},
      {"TessOutputPrimitivePastCounterClockwise",
       {2u | 2u << 8, URGO_STAGE_HULL, 3u | 2u << 3 | 9u << 11, 4}},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const auto &c : cases) {
      log->Clear();
      SetHost(HostFlags());
      Translation t = TranslateWords(c.words.data(), c.words[1]);
      // Blanking counts as success with empty texts. A refusal, as for the short header further
      // down, returns false instead, so ok tells the two apart.
      EXPECT_TRUE(t.ok) << c.name;
      EXPECT_EQ(t.body, "") << c.name;
      EXPECT_EQ(t.decls, "") << c.name;
      EXPECT_TRUE(log->Has("blanking the shader")) << c.name;
   }
}

// The words are put together by hand. A plain copy writes the immediate as unsigned words, where
// 2147483648u is an ordinary literal. A signed context cannot use decimal, because GLSL reads
// -2147483648 as a minus applied to a literal that is already beyond the int range, so that word
// has to appear in hex.
TEST(GLShaderURGOImmediates, MostNegativeIntegerIsHex)
{
   std::vector<uint32_t> w = {2u | 15u << 8, URGO_STAGE_VERT,
                              URGO_TOKEN_DCL | 2u << 3 | URGO_FILE_TEMP << 10 | 0xFu << 16, 0,
                              URGO_TOKEN_IMM | 5u << 3 | URGO_IMM_INT32 << 18, 0x80000000u, 1, 2, 3};
   /* MOV TEMP[0], IMM[0] */
   w.push_back(URGO_TOKEN_INST | 4u << 3 | URGO_OP_MOV << 11 | 1u << 20 | 1u << 22);
   w.push_back(URGO_FILE_TEMP | 0xFu << 6);
   w.push_back(URGO_FILE_IMM | URGO_SWIZZLE_IDENTITY << 23);
   w.push_back(0);
   w.push_back(URGO_TOKEN_INST | 1u << 3 | 20u << 11);   /* RET */
   // Replaces the provisional length of the initialiser. After the pushes there are 14 words, 12
   // of them behind the header: two for the declaration, five for the immediate, four for the MOV
   // and one for the RET.
   w[0] = 2 | (uint32_t)(w.size() - 2) << 8;
   SetHost(HostFlags());
   Translation t = TranslateWords(w.data(), URGO_STAGE_VERT);
   ASSERT_TRUE(t.ok);
   EXPECT_NE(t.body.find("R[0] = uintBitsToFloat(uvec4(2147483648u, 1u, 2u, 3u));\n"),
             std::string::npos)
      << t.body;
   /* In a signed context the same word prints in hex. */
   w[w.size() - 5] = URGO_TOKEN_INST | 4u << 3 | 48u << 11 | 1u << 20 | 1u << 22;   /* INEG */
   // The word replaced just above, five from the end, is index 9 of 14: the instruction token in
   // front of its three operand words and the RET. The MOV thus becomes an INEG with the same
   // operands and the same length, and the header stays valid.
   t = TranslateWords(w.data(), URGO_STAGE_VERT);
   EXPECT_NE(t.body.find("intBitsToFloat(ivec4(0x80000000, 1, 2, 3))"), std::string::npos)
      << t.body;
}

/*
 * A geometry output register keeps the stream of its first declaration:
 * a declaration on another stream adds nothing to its entry, one on the
 * same stream merges its components.
 */
TEST(GLShaderURGODeclarations, GeometryOutputKeepsItsFirstStream)
{
   // Registers 1 and 2 are each declared in two parts. Register 1 gets .xy on stream 0 and .zw on
   // stream 1, so its second part is dropped; register 2 gets .x and .y, both on stream 1, so they
   // are joined.
   Translation t = Translate("GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
                             "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                             "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\n"
                             "PROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
                             "DCL OUT[1].xy, GENERIC[1], STREAM_0\n"
                             "DCL OUT[1].zw, GENERIC[1], STREAM_1\n"
                             "DCL OUT[2].x, GENERIC[2], STREAM_1\n"
                             "DCL OUT[2].y, GENERIC[2], STREAM_1\n"
                             "0: EMIT_STREAM STREAM[0]\n1: EMIT_STREAM STREAM[1]\n2: RET\n");
   ASSERT_TRUE(t.ok);
   const GLShaderUsage &u = t.shader.usage;
   ASSERT_EQ(u.outputDeclCount, 2u);
   EXPECT_EQ(u.outputs[0].reg, 1u);
   // The component mask sits in bits 4 to 7 of interpMask. Both registers end with 0x3, for
   // different reasons: in register 1 it is the untouched .xy, in register 2 the union of .x (1)
   // and .y (2).
   EXPECT_EQ((u.outputs[0].interpMask >> 4) & 0xF, 0x3u) << "stream 1's .zw merged into stream 0";
   EXPECT_EQ(u.outputs[1].reg, 2u);
   EXPECT_EQ((u.outputs[1].interpMask >> 4) & 0xF, 0x3u);
}

/* A float immediate holding a NaN is written as its bits, the others with it. */
TEST(GLShaderURGOImmediates, FloatNaNIsWrittenAsBits)
{
   SetHost(HostFlags());
   uint32_t *w = UrgoText_Parse("VERT\nDCL TEMP[0]\nIMM FLT32 {1, 0.5, 3, 2}\n"
                                "0: MOV TEMP[0], IMM[0]\n1: RET\n",
                                nullptr, nullptr);
   ASSERT_NE(w, nullptr);
   // The header's upper bits count the words behind the two header words, so this sum is the
   // length of the whole program and bounds the search below.
   uint32_t words = (w[0] >> 8) + 2;
   bool patched = false;
   for (uint32_t i = 0; i < words && !patched; i++) {
      // Finds the immediate's third component by the bit pattern of 3.0 and stops at the first
      // match. The replacement 0x7FC00000 is a quiet NaN, 2143289344 in the decimal form the body
      // shows. The assertion after the loop is needed because an unpatched program would translate
      // well and prove nothing.
      if (w[i] == 0x40400000u) {   /* 3.0f */
         w[i] = 0x7FC00000u;
         patched = true;
      }
   }
   ASSERT_TRUE(patched);
   Translation t = TranslateWords(w, URGO_STAGE_VERT);
   UrgoProgram_Free(w);
   ASSERT_TRUE(t.ok);
   // GLSL has no literal for a NaN, so one NaN component puts the whole vector into its integer
   // form: 1, 0.5 and 2 appear as 1065353216u, 1056964608u and 1073741824u.
   EXPECT_NE(t.body.find("R[0] = uintBitsToFloat(uvec4(1065353216u, 1056964608u, 2143289344u, "
                         "1073741824u));\n"),
             std::string::npos)
      << t.body;
}

/* Finishes a builder's program and translates it; the builder is destroyed. */
Translation
TranslateBuilt(UrgoEmitContext *ctx, uint32_t stage)
{
   // Finish hands out the words and the state references through this record. Both are released
   // here, apart from the builder, and not before the translation has read the words and copied
   // its texts.
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, nullptr);
   Translation t = TranslateWords(info.words, stage);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   UrgoEmit_Destroy(ctx);
   return t;
}

/*
 * Whole reads of the compute stage's other three-component system values
 * (built with the builder: the text reader declares only the thread id).
 */
TEST(GLShaderURGOSystemValues, WholeReadsOfGroupIdsAreWidened)
{
   SetHost(HostFlags());
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_COMP);
   UrgoEmit_SetThreadGroupSize(ctx, 2, 2, 1);
   // The mask 0x7 asks for x, y and z, the components a group id has. The MOVs below write whole
   // registers, which is what forces the widening.
   UrgoOperand values[3] = {UrgoEmit_ThreadGroupId(ctx, 0x7), UrgoEmit_ThreadIdInGroup(ctx, 0x7),
                            UrgoEmit_ThreadIdInGroupFlattened(ctx)};
   UrgoEmit_AllocTemps(ctx, 3);
   UrgoInstExtras none = {};
   for (uint32_t i = 0; i < 3; i++) {
      UrgoOperand dst = UrgoEmit_Temp(i);
      UrgoEmit_Inst(ctx, URGO_OP_MOV, 1, &dst, 1, &values[i], none);
   }
   UrgoEmit_Inst(ctx, URGO_OP_RET, 0, nullptr, 0, nullptr, none);
   Translation t = TranslateBuilt(ctx, URGO_STAGE_COMP);
   ASSERT_TRUE(t.ok);
   // Each id gets a fourth component of 0.0 appended, which makes the right-hand side a vec4 that
   // can be assigned to a register.
   for (const char *read : {"vec4(gid, 0.0)", "vec4(tid_g, 0.0)", "vec4(tid_gf, 0.0)"}) {
      EXPECT_NE(t.body.find(read), std::string::npos) << read << "\n" << t.body;
   }
   if (HaveValidator()) {
      EXPECT_EQ(Validate(t, URGO_STAGE_COMP), "");
   }
}

/* Shared memory: built with the builder (the text reader has no such declaration). */
TEST(GLShaderURGOSharedMemory, AccessIsClampedAndSignedMaxLoopsOnCompareAndSwap)
{
   SetHost(HostFlags());
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_COMP);
   // 64 bytes of raw shared memory become 16 uint words, which gives the array TGSM0[16] and 15 as
   // the highest index in the clamp.
   UrgoOperand block = UrgoEmit_DeclareSharedMemoryRaw(ctx, 0, 64);
   UrgoEmit_AllocTemps(ctx, 2);
   UrgoOperand r0 = UrgoEmit_Temp(0), r1 = UrgoEmit_Temp(1);
   // The atomic returns a single word, so its destination is limited to x. The load keeps the
   // unrestricted r1 and fetches four words.
   UrgoOperand r1x = r1;
   r1x.writeMask = 1;
   // Both operands come from register 0: x replicated is the byte address, y replicated the value
   // to compare with.
   UrgoOperand addr = UrgoShaders_Replicate(r0, 0), value = UrgoShaders_Replicate(r0, 1);
   UrgoInstExtras none = {};
   UrgoOperand load[2] = {addr, block};
   UrgoEmit_Inst(ctx, URGO_OP_LD_RAW, 1, &r1, 2, load, none);
   // An atomic that returns a value has two destinations, the register for that value and the
   // memory block it changes.
   UrgoOperand dsts[2] = {r1x, block}, srcs[2] = {addr, value};
   UrgoEmit_Inst(ctx, URGO_OP_IMM_ATOMIC_IMAX, 2, dsts, 2, srcs, none);
   UrgoEmit_Inst(ctx, URGO_OP_RET, 0, nullptr, 0, nullptr, none);
   Translation t = TranslateBuilt(ctx, URGO_STAGE_COMP);
   ASSERT_TRUE(t.ok);
   EXPECT_NE(t.decls.find("shared uint TGSM0[16];\n"), std::string::npos) << t.decls;
   // The byte address is divided by 4 to index words and held to 15 by min, so byte 8 reads word
   // 2, and byte 100 reads word 15 instead of word 25.
   EXPECT_NE(t.body.find("R[1] = uintBitsToFloat(uvec4(TGSM0[min(floatBitsToInt(R[0].xxxx).x/4 + "
                         "0, 15)], "),
             std::string::npos)
      << t.body;
   // The memory is declared uint, and an atomic maximum on a uint compares unsigned. The signed
   // maximum is therefore worked out in int and stored by compare-and-swap, repeated while another
   // invocation has changed the word in between (a != c). When the loop ends, a holds the value
   // from before the store, and that is what the instruction returns.
   EXPECT_NE(t.body.find("   do {\n      c = a;\n      a = atomicCompSwap(TGSM0[p], c, "
                         "uint(max(int(c), s)));\n   } while (a != c);\n   R[1].x = "
                         "uintBitsToFloat(a);\n}\n"),
             std::string::npos)
      << t.body;
   if (HaveValidator()) {
      EXPECT_EQ(Validate(t, URGO_STAGE_COMP), "");
   }
   // With the driver flag off no barrier may appear, so that the second half of the test can
   // attribute the barrier to the flag.
   EXPECT_EQ(t.body.find("barrier();"), std::string::npos) << t.body;
   /* Older NVIDIA drivers: a barrier follows the emulated atomic too. */
   SetHost(HostFlags());
   glManager.quirks.atomicBarrier = 1;
   ctx = UrgoEmit_Create(URGO_STAGE_COMP);
   block = UrgoEmit_DeclareSharedMemoryRaw(ctx, 0, 64);
   UrgoEmit_AllocTemps(ctx, 2);
   // dsts and srcs still hold the operands made with the first builder. They fit the second one
   // because it declares the same block and the same temporaries in the same order.
   UrgoEmit_Inst(ctx, URGO_OP_IMM_ATOMIC_IMAX, 2, dsts, 2, srcs, none);
   UrgoEmit_Inst(ctx, URGO_OP_RET, 0, nullptr, 0, nullptr, none);
   t = TranslateBuilt(ctx, URGO_STAGE_COMP);
   ASSERT_TRUE(t.ok);
   EXPECT_NE(t.body.find("} while (a != c);\n   R[1].x = uintBitsToFloat(a);\n}\nbarrier();\n"),
             std::string::npos)
      << t.body;
}

TEST(GLShaderURGOFailures, ShortHeaderIsRefused)
{
   /* Refusal is what the test is after: the program breaks the URGO rules on purpose. */
   nvltest::UrgoRulesBrokenOnPurpose brokenOnPurpose;
   SetHost(HostFlags());
   // The array ends after its first word, so there is no stage word and no body.
   uint32_t words[1] = {1};
   GLShader shader;
   memset(&shader, 0, sizeof shader);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   // Called directly and not through TranslateWords, because the test has to see the record as the
   // translator leaves it. A refusal returns false and leaves the text pointer null, whereas a
   // blanked shader returns true.
   EXPECT_FALSE(GLShader_TranslateURGO(&shader, URGO_STAGE_VERT, words, nullptr));
   EXPECT_EQ(shader.bodyText, nullptr);
   EXPECT_TRUE(log->Has("GLShader_TranslateURGO: The program has no valid header, refused."))
      << log->Text();
}

/* ------------------------------------------------------------------ */
/* Whole programs through the front end.                                */

TEST(GLShaderURGOCorpus, BuiltInShadersPassTheValidator)
{
   if (!HaveValidator()) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   // The programs are collected first, so the loop below treats the table's shaders and the two
   // listed separately alike. Each one is made by a function call and belongs to the test until
   // UrgoProgram_Free.
   std::vector<uint32_t *> programs;
   for (uint32_t i = 0; i < URGO_SHADER_TABLE_SLOTS; i++) {
      if (urgoShaderTable[i] != nullptr) {
         programs.push_back(urgoShaderTable[i]());
      }
   }
   programs.push_back(UrgoShaders_BlitVS());
   programs.push_back(UrgoShaders_TransformVS());
   for (uint32_t i = 0; i < programs.size(); i++) {
      uint32_t *w = programs[i];
      if (w == nullptr) {
         continue;
      }
      SetHost(HostFlags());
      Translation t = TranslateWords(w, StageOf(w));
      EXPECT_TRUE(t.ok) << i;
      // A blanked shader also comes back with ok true, so the body has to be checked as well.
      EXPECT_FALSE(t.body.empty()) << i;
      EXPECT_EQ(Validate(t, StageOf(w)), "") << "program " << i;
      UrgoProgram_Free(w);
   }
}

TEST(GLShaderURGOCorpus, HandWrittenStagesPassTheValidator)
{
   if (!HaveValidator()) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   // Each text packs many instructions of one family into a single stage. The results have no use
   // as a computation; what counts is that the emitted helpers and calls fit together in types and
   // declarations.
   struct {
      const char *text;
   } programs[] = {
      /* Integer, bit-field and conversion arithmetic. */
      {"VERT\nDCL OUT[0], POSITION\nDCL TEMP[0..4]\nIMM INT32 {1, 2, 3, 4}\n"
      "0: UADDC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n1: USUBB TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
      "2: UBFE TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n3: IBFE TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
      "4: BFI TEMP[0], TEMP[1], TEMP[2], TEMP[3], TEMP[4]\n5: BFREV TEMP[0], TEMP[1]\n"
      "6: COUNTBITS TEMP[0], TEMP[1]\n7: FIRSTBIT_HI TEMP[0], TEMP[1]\n"
      "8: FIRSTBIT_LO TEMP[0], TEMP[1]\n9: FIRSTBIT_SHI TEMP[0], TEMP[1]\n"
      "10: MSAD TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n11: F32TOF16 TEMP[0], TEMP[1]\n"
      "12: IMUL TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n13: SWAPC TEMP[0], TEMP[1], TEMP[2], TEMP[3], TEMP[4]\n"
      "14: ISHR TEMP[0], TEMP[1], IMM[0]\n15: USEQ TEMP[0], TEMP[1], TEMP[2]\n"
      "16: IDIV TEMP[0], TEMP[1], TEMP[2]\n17: F2U TEMP[0], TEMP[1]\n18: U2F TEMP[0], TEMP[1]\n"
      "19: MOV OUT[0], TEMP[0]\n20: RET\n"},
      /* Doubles. */
      {"VERT\nDCL TEMP[0..3]\n0: DMUL TEMP[0], TEMP[1], TEMP[2]\n1: DFMA TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n"
      "2: DTOI TEMP[0].xy, TEMP[1]\n3: DTOU TEMP[0].x, TEMP[1]\n4: ITOD TEMP[0], TEMP[1]\n"
      "5: UTOD TEMP[0], TEMP[1]\n6: DTOF TEMP[0].x, TEMP[1]\n7: FTOD TEMP[0], TEMP[1]\n"
      "8: DMOVC TEMP[0], TEMP[1], TEMP[2], TEMP[3]\n9: DRCP TEMP[0], -|TEMP[1]|\n"
      "10: DLT TEMP[0].xy, TEMP[1], TEMP[2]\n11: DMAX TEMP[0], TEMP[1], TEMP[2]\n"
      "12: DDIV TEMP[0], TEMP[1], TEMP[2]\n13: DRSQ TEMP[0], TEMP[1]\n14: DFRC TEMP[0], TEMP[1]\n"
      "15: DMOV TEMP[0], TEMP[1]\n16: RET\n"},
      /* Flow control in a pixel shader with constants and a constant buffer. */
      {"FRAG\nDCL OUT[0], COLOR\nDCL CONST[0..3]\nDCL CB[2][0..7]\nDCL TEMP[0..2]\nIMM INT32 {1, 2, 0, 0}\n"
      "0: MOV TEMP[0], CB[2][TEMP[1].x+1]\n1: BGNLOOP\n2: BREAKC_NZ TEMP[0].x\n3: CONTC_Z TEMP[0].y\n"
      "4: SWITCH TEMP[1].x\n5: CASE IMM[0].x\n6: BRK\n7: DEFAULT\n8: MOV TEMP[2], CONST[1]\n"
      "9: BRK\n10: ENDSWITCH\n11: RETC_NZ TEMP[0].z\n12: ENDLOOP\n13: MOV OUT[0], TEMP[2]\n"
      "14: RET\n"},
      /* A geometry shader that emits. */
      {"GEOM\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\nPROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
      "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nDCL IN[][3][0], POSITION\nDCL OUT[0], POSITION\n"
      "DCL TEMP[0]\n0: MOV OUT[0], IN[1][0]\n1: EMIT_STREAM STREAM[0]\n2: CUT_STREAM STREAM[0]\n"
      "3: RET\n"},
      /* A geometry shader emitting on two streams, nothing captured. */
      {"GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
      "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
      "DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
      "0: MOV OUT[0], IN[0][0]\n1: EMIT_STREAM STREAM[0]\n2: MOV OUT[1], IN[0][0]\n"
      "3: EMIT_STREAM STREAM[1]\n4: CUT_STREAM STREAM[1]\n5: RET\n"},
      /* A compute shader with barriers. */
      {"COMP\nPROPERTY THREAD_GROUP_COUNT 4, 2, 1\nDCL TEMP[0]\n"
      "0: SYNC\n1: MOV TEMP[0], TEMP[0]\n2: RET\n"},
      /* A whole read of the three-component thread id, and one of w alone. */
      {"COMP\nPROPERTY THREAD_GROUP_COUNT 4, 2, 1\nDCL INPUT_THREAD_ID[0]\nDCL TEMP[0..1]\n"
      "0: MOV TEMP[0], INPUT_THREAD_ID[0]\n1: MOV TEMP[1].x, INPUT_THREAD_ID[0].wwww\n"
      "2: RET\n"},
   };
   for (const auto &program : programs) {
      const char *p = program.text;
      Translation t = Translate(p);
      ASSERT_TRUE(t.ok) << p;
      EXPECT_EQ(Validate(t, t.shader.stage), "") << p;
   }
}

/* The guest shader fixtures, through the SM4 translator and then to GLSL. */
TEST(GLShaderURGOCorpus, GuestFixturesPassTheValidator)
{
   if (!HaveValidator()) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   std::vector<nvltest::DxbcFixture> fixtures = nvltest::DxbcFixtures();
   // With an empty list the loop below would pass without checking anything.
   ASSERT_FALSE(fixtures.empty());
   uint32_t translated = 0;
   for (const nvltest::DxbcFixture &f : fixtures) {
      std::vector<uint32_t> words = nvltest::DxbcGuestForm(f.container);
      SM4Program program;
      // The parser takes a length in bytes, so the word count is multiplied by 4. A program that
      // does not parse is still given to ShaderParseSM4_FreeProgram and is reported, and the
      // remaining fixtures go on.
      if (!ShaderParseSM4_ParseProgram(words.data(), (uint32_t)words.size() * 4, &program)) {
         ShaderParseSM4_FreeProgram(&program);
         ADD_FAILURE() << f.name << " does not parse";
         continue;
      }
      Shim3DCaps caps;
      memset(&caps, 0, sizeof caps);
      // The other capabilities stay at zero, so this is the one the guest translator is told it
      // may rely on.
      caps.nativeFrontFace = true;
      UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
      bool ok = ShaderTransSM4_Translate(&program, &caps, ctx);
      EXPECT_TRUE(ok) << f.name;
      // Finish runs just for a complete translation, and the words and state references it returns
      // are freed inside this block. The builder and the parsed program exist either way, so they
      // are freed after it.
      if (ok) {
         UrgoProgramInfo info;
         UrgoEmit_Finish(ctx, &info, nullptr);
         SetHost(HostFlags());
         uint32_t stage = StageOf(info.words);
         Translation t = TranslateWords(info.words, stage);
         EXPECT_TRUE(t.ok) << f.name;
         EXPECT_FALSE(t.body.empty()) << f.name;
         EXPECT_EQ(Validate(t, stage), "") << f.name;
         translated++;
         UrgoProgram_Free(info.words);
         StateRef_Free(&info.stateRefs);
      }
      UrgoEmit_Destroy(ctx);
      ShaderParseSM4_FreeProgram(&program);
   }
   EXPECT_EQ(translated, fixtures.size());
}

}  // namespace

namespace {

/* ------------------------------------------------------------------ */
/* Generated geometry shaders for point sprites and lines.             */

struct EmulationStages {
   // Its texts were already freed in TranslateWords, so it serves the builders that work from the
   // declarations. The strip builder, which embeds the vertex shader's body, needs texts put back
   // first.
   GLShader vs;
   GLShaderUsage pixel;
};

/* A vertex shader writing position, an xy generic and optionally the point size. */
EmulationStages
MakeStages(bool pointSize, const char *pixelInterpolation)
{
   // Both stages declare generic 0 as .xy in register 1, so the stage generated between them has a
   // matching input and output to declare.
   std::string vs = "VERT\nDCL OUT[0], POSITION\nDCL OUT[1].xy, GENERIC[0]\n";
   if (pointSize) {
      vs += "DCL OUT[2].x, PSIZE\n";
   }
   vs += "0: RET\n";
   std::string ps = std::string("FRAG\nDCL IN[1].xy, GENERIC[0], ") + pixelInterpolation +
                    "\n0: RET\n";
   EmulationStages s;
   // Both calls reset glManager, so a test that wants another GLSL version sets glsl400 after
   // MakeStages has returned.
   Translation v = Translate(vs);
   Translation p = Translate(ps);
   EXPECT_TRUE(v.ok && p.ok);
   s.vs = v.shader;
   s.pixel = p.shader.usage;
   return s;
}

// Turns a builder's text into a string and frees it, so ownership passes to this function. A null
// text becomes an empty string, because a std::string cannot be made from a null pointer; the
// caller's search then fails in the ordinary way.
std::string
Take(char *text)
{
   std::string s = text != nullptr ? text : "";
   QELMemMgr_Free(QELMemKind_GLTransient, text);
   return s;
}

// Goes on from p + 1, so overlapping matches would be counted separately. The pieces searched for
// here cannot overlap themselves.
size_t
Occurrences(const std::string &text, const std::string &piece)
{
   size_t n = 0;
   for (size_t p = text.find(piece); p != std::string::npos; p = text.find(piece, p + 1)) {
      n++;
   }
   return n;
}

// A sprite is a quad of four vertices. A point gives one sprite and a triangle drawn as points
// gives one per corner, hence 4 and 12 emitted vertices, with one point coordinate written for
// each.
TEST(GLShaderURGOEmulation, PointSpriteShadersCompile)
{
   struct {
      const char *name;
      bool points;
      bool pointSize;
      bool glsl400;
   } cases[] = {
      {"points with a point size", true, true, true},
      {"points without a point size", true, false, true},
      {"triangles drawn as points", false, true, true},
      {"points under GLSL 1.50", true, true, false},
   };
   for (const auto &c : cases) {
      EmulationStages st = MakeStages(c.pointSize, "PERSPECTIVE");
      glManager.glsl400 = c.glsl400;
      std::string gs = Take(GLShaderURGO_BuildPointSpriteGS(&st.vs, &st.pixel, c.points, true));
      // rfind with position 0 can match only at the start, so this tests a prefix: the version
      // line has to come before the rest of a GLSL text.
      EXPECT_EQ(gs.rfind(c.glsl400 ? "#version 400\n" : "#version 150\n", 0), 0u) << c.name;
      EXPECT_EQ(Occurrences(gs, "EmitVertex();"), c.points ? 4u : 12u) << c.name;
      EXPECT_EQ(Occurrences(gs, "fs_PointCoord0 = vec2("), c.points ? 4u : 12u) << c.name;
      /* Without a written size the sprite is one pixel across. */
      EXPECT_EQ(gs.find("rad = vec2(1.0 / ViewportDimension.z") != std::string::npos,
                !c.pointSize)
         << c.name;
      // The size is used up in placing the quad's corners, so the generated stage must not write
      // it again as a built-in.
      EXPECT_EQ(gs.find("gl_PointSize ="), std::string::npos) << c.name;
      EXPECT_NE(gs.find("in vec4 gs_position0[];\n"), std::string::npos) << gs;
      EXPECT_NE(gs.find("in vec2 gs_generic0[];\n"), std::string::npos) << gs;
      EXPECT_NE(gs.find("smooth out vec2 fs_generic0;\n"), std::string::npos) << gs;
      if (!c.points) {
         // Face culling concerns triangles, so the early return is looked for in that row alone.
         EXPECT_NE(gs.find("if (cullFace == 4) { return; }"), std::string::npos);
      }
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(gs, ".geom"), "") << c.name;
      }
   }
}

// The flag bits combine: 0x002 stipples, 0x004 widens, 0x008 smooths, and 0x00E is all three. A
// thin stippled line stays a line of two vertices; widening or smoothing turns it into a quad of
// four.
TEST(GLShaderURGOEmulation, LineShadersCompileAndPassVaryingsThrough)
{
   struct {
      const char *name;
      uint32_t flags;
      uint32_t vertices;
   } cases[] = {
      {"stippled", 0x002, 2},
      {"wide", 0x004, 4},
      {"anti-aliased", 0x008, 4},
      {"wide, anti-aliased and stippled", 0x00E, 4},
   };
   for (const auto &c : cases) {
      EmulationStages st = MakeStages(false, "CONSTANT");
      glManager.glsl400 = true;
      bool wideLine = false;
      std::string gs = Take(GLShaderURGO_BuildWideLineGS(&st.vs, &st.pixel, c.flags, &wideLine));
      // The builder reports through wideLine whether the widening bit was set. Smoothing alone
      // builds a quad as well but does not count as wide.
      EXPECT_EQ(wideLine, (c.flags & 0x004) != 0) << c.name;
      EXPECT_EQ(Occurrences(gs, "EmitVertex();"), c.vertices) << c.name;
      /* A flat varying takes the first vertex's value at both ends. */
      EXPECT_EQ(Occurrences(gs, "fs_generic0 = gs_generic0[0];\n"), c.vertices) << gs;
      EXPECT_EQ(gs.find("gs_generic0[1]"), std::string::npos) << c.name;
      EXPECT_NE(gs.find("flat out vec2 fs_generic0;\n"), std::string::npos) << gs;
      // The stipple coordinate runs from 0 at one end to the length divided by 16 at the other, so
      // a length of 24 ends at 1.5. The pixel stage later uses the fraction of this coordinate to
      // pick one of 16 pattern bits.
      if (c.flags & 0x002) {
         EXPECT_NE(gs.find("stippleCoord = 0.0;\n"), std::string::npos);
         EXPECT_NE(gs.find("stippleCoord = length(winDir) / 16.0;\n"), std::string::npos);
      }
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(gs, ".geom"), "") << c.name;
      }
   }
}

/*
 * A pixel stage reading part of a generic the vertex stage writes whole
 * declares the whole varying: the generated line and sprite stages
 * declare their output as wide, with the pixel input's interpolation.
 */
TEST(GLShaderURGOEmulation, GeneratedStagesDeclareTheVaryingAsThePixelStageReadsIt)
{
   // The vertex side writes four components and the pixel side reads .zw. A generated stage that
   // sized its varying by the pixel mask alone would declare a vec2 and no longer match its
   // neighbours.
   Translation v = Translate("VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n0: RET\n");
   Translation p = Translate("FRAG\nDCL IN[1].zw, GENERIC[0], CONSTANT\n0: RET\n");
   ASSERT_TRUE(v.ok && p.ok);
   glManager.glsl400 = true;
   bool wideLine = false;
   const std::string texts[] = {
      Take(GLShaderURGO_BuildWideLineGS(&v.shader, &p.shader.usage, 0x004, &wideLine)),
      Take(GLShaderURGO_BuildPointSpriteGS(&v.shader, &p.shader.usage, true, true)),
   };
   for (const std::string &gs : texts) {
      EXPECT_NE(gs.find("in vec4 gs_generic0[];\n"), std::string::npos) << gs;
      EXPECT_NE(gs.find("flat out vec4 fs_generic0;\n"), std::string::npos) << gs;
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(gs, ".geom"), "");
      }
   }
}

// An entry holds register, semantic, semantic index and a mask whose bits 4 to 7 are the
// components. The mask returned is shifted down, so 0x30 gives 0x3, but an element of
// gl_ClipDistance is a single float and gives 0x1. Side 1 gives output names and side 0 input
// names. A semantic outside the table falls back to the register, V[5], with an empty mask.
TEST(GLShaderURGOEmulation, VaryingNamesFollowTheTables)
{
   SetHost(HostFlags());
   struct {
      const char *name;
      GLShaderDeclEntry decl;
      uint32_t side;
      const char *expected;
      uint32_t mask;
   } cases[] = {
      {"generic index 3", {2, URGO_SEM_GENERIC, 3, 0x30}, 1, "fs_generic3", 0x3},
      {"fog without an index", {1, URGO_SEM_FOG, 0, 0x10}, 1, "fs_fog0", 0x1},
      {"position is built in", {0, URGO_SEM_POSITION, 0, 0xF0}, 1, "gl_Position", 0xF},
      {"clip distance is indexed", {3, URGO_SEM_CLIP_DISTANCE, 1, 0x30}, 1, "gl_ClipDistance[1]",
       0x1},
      {"geometry input position", {0, URGO_SEM_POSITION, 0, 0xF0}, 0, "gs_position0", 0xF},
      {"semantic past the table", {5, 40, 0, 0xF0}, 0, "V[5]", 0x0},
   };
   GLShaderTableSet set;
   GLShaderURGO_PassThroughTableSet(&set);
   for (const auto &c : cases) {
      char name[256];
      // Starts at a value no row expects, so a call that left it untouched would be noticed.
      uint32_t mask = 0xFF;
      GLShaderURGO_VaryingName(&c.decl, c.side, &set, nullptr, 0, name, sizeof name, &mask);
      EXPECT_STREQ(name, c.expected) << c.name;
      EXPECT_EQ(mask, c.mask) << c.name;
   }
}

}  // namespace

namespace {

// One output declaration with the state that influences its copy, and the complete GLSL expected
// for it.
struct CopyCase {
   const char *name;
   uint32_t stage;
   GLShaderDeclEntry decl;
   std::vector<std::pair<uint8_t, uint8_t>> splits;   /* register, mask */
   bool tempPos;
   // Replaces the varying by a store into outputImg, at gl_VertexID times the number of output
   // declarations plus the register.
   bool patchImage;
   uint8_t rtClass;
   const char *expected;
};

class OutputCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(OutputCopy, WritesTheVaryingFromItsRegister)
{
   const CopyCase &c = GetParam();
   SetHost(HostFlags());
   DynBuf text;
   DynBuf_Init(&text);
   // The copy routine is called alone, without a stage build, so the fields it needs are filled in
   // by hand and the rest is zero.
   GLShaderStageState st;
   memset(&st, 0, sizeof st);
   st.stage = c.stage;
   st.text = &text;
   st.positionThroughTempPos = c.tempPos;
   st.patchInputImage = c.patchImage;
   // Three output declarations make the factor 3 in the image row's gl_VertexID * 3 + 2; the 2 is
   // that row's register.
   st.outputDeclCount = 3;
   st.rtClasses[0] = c.rtClass;
   GLShaderURGO_InitTableSet(&st.set, c.stage, false);
   GLShaderSplitList splits;
   memset(&splits, 0, sizeof splits);
   for (const auto &s : c.splits) {
      splits.entries[splits.count].reg = s.first;
      splits.entries[splits.count].mask = s.second;
      splits.count++;
   }
   // A row without splits passes null, as for a stage whose outputs are not captured, and not an
   // empty list.
   GLShaderURGO_EmitOutputAssignment(&st, &c.decl, c.splits.empty() ? nullptr : &splits);
   std::string out((const char *)DynBuf_Get(&text), DynBuf_GetSize(&text));
   DynBuf_Destroy(&text);
   // Compared as a whole, unlike the instruction cases, so an extra assignment would fail too.
   EXPECT_EQ(out, c.expected);
}

// Masks in the declarations use bits 4 to 7, those in the splits bits 0 to 3. In
// GenericPartlyCaptured the split takes x (1), and the remainder of 0xF, 0xE, follows as a second
// piece named _yzw. Position pieces stay in one variable and are written through swizzles, 3 as
// .xy and 12 as .zw, while a split of 15 needs none. The geometry row's lines end in a backslash,
// which continues a macro definition over the next line.
const CopyCase kCopyCases[] = {
   {"VertexGenericToPixel", URGO_STAGE_VERT, {2, URGO_SEM_GENERIC, 2, 0x30}, {}, false, false, 0,
    "fs_generic2 = O[2].xy;\n"},
   {"UnsignedRenderTarget", URGO_STAGE_FRAG, {0, URGO_SEM_COLOR, 0, 0xF0}, {}, false, false, 4,
    "fragColor0 = uvec4(0);\nfragColor0 = CONVERTOUTPUT0(O[0]);\n"},
   {"HullTessellationFactor", URGO_STAGE_HULL, {1, 22 | GLSL_DECL_TESS, 0, 0x20}, {}, false,
    false, 0, "gl_TessLevelOuter[1] = patch_const[1].y;\n"},
   {"PositionSplitInTwo", URGO_STAGE_VERT, {0, URGO_SEM_POSITION, 0, 0xF0}, {{0, 3}, {0, 12}},
    true, false, 0, "tempPos.xy = O[0].xy;\ntempPos.zw = O[0].zw;\n"},
   {"PositionCapturedWhole", URGO_STAGE_VERT, {0, URGO_SEM_POSITION, 0, 0xF0}, {{0, 15}}, true,
    false, 0, "tempPos = O[0];\n"},
   {"GenericPartlyCaptured", URGO_STAGE_VERT, {3, URGO_SEM_GENERIC, 0, 0xF0}, {{3, 1}}, false,
    false, 0, "fs_generic0_x = O[3].x;\nfs_generic0_yzw = O[3].yzw;\n"},
   {"PatchInputImageTakesTheWholeRegister", URGO_STAGE_VERT, {2, URGO_SEM_GENERIC, 0, 0x30}, {},
    false, true, 0, "imageStore(outputImg, gl_VertexID * 3 + 2, O[2]);\n"},
   {"GeometryLayerAlsoWritesTheBuiltIn", URGO_STAGE_GEOM, {1, URGO_SEM_LAYER, 0, 0x10}, {},
    false, false, 0, "fs_layer0 = floatBitsToInt(O[1].x);\\\ngl_Layer = fs_layer0;\\\n"},
};

INSTANTIATE_TEST_SUITE_P(GLShaderURGO, OutputCopy, ::testing::ValuesIn(kCopyCases),
                         [](const ::testing::TestParamInfo<CopyCase> &i) {
                            return std::string(i.param.name);
                         });

// Matching goes by semantic and index, not by register: same is in register 2 and the previous
// output in register 4. Without a previous stage an input counts as provided. With the second
// argument true an undeclared generic counts as provided too, but an undeclared colour does not.
TEST(GLShaderURGOInterface, InputsAreProvidedByTheStageBefore)
{
   GLShaderUsage previous;
   memset(&previous, 0, sizeof previous);
   previous.outputDeclCount = 1;
   previous.outputs[0] = {4, URGO_SEM_GENERIC, 1, 0xF0};
   GLShaderDeclEntry same = {2, URGO_SEM_GENERIC, 1, 0xF0};
   GLShaderDeclEntry other = {2, URGO_SEM_GENERIC, 2, 0xF0};
   GLShaderDeclEntry color = {2, URGO_SEM_COLOR, 0, 0xF0};
   EXPECT_TRUE(GLShaderURGO_IsInputProvided(nullptr, false, &other));
   EXPECT_TRUE(GLShaderURGO_IsInputProvided(&previous, false, &same));
   EXPECT_FALSE(GLShaderURGO_IsInputProvided(&previous, false, &other));
   EXPECT_TRUE(GLShaderURGO_IsInputProvided(&previous, true, &other));
   EXPECT_FALSE(GLShaderURGO_IsInputProvided(&previous, true, &color));
}

}  // namespace

namespace {

// The phase becomes a function that loops over its instances, 2 here. Its indexable temporaries
// are declared inside that loop, so each instance has an array of its own and RA0 must not turn up
// among the stage's declarations.
TEST(GLShaderURGOHull, ForkPhaseKeepsItsArraysAndFillsThePatchLists)
{
   Translation t = Translate("HULL\nSECTION HS_DECLS\nPROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
                             "SECTION HS_FORK_PHASE\nPROPERTY HS_FORK_INSTANCE_COUNT 2\n"
                             "DCL TEMPX[0][0..1]\n"
                             "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
                             "DCL OUT[1], GENERIC[0]\n"
                             "0: MOV OUT[1], TEMPX[0][0]\n1: MOV OUT[0].x, TEMPX[0][1].x\n"
                             "2: RET\n");
   ASSERT_TRUE(t.ok);
   EXPECT_NE(t.body.find("void hull_ctrl() {\n/* No Ctrl Phase */\n}\n\nvoid hull_fn_0(){\n"
                         "/* hull fork phase */\n"
                         "for ( int instIndex = 0; instIndex < 2; instIndex++ ) {\n"
                         "vec4 instID = intBitsToFloat(ivec4(instIndex));\nvec4 RA0[2];\n"),
             std::string::npos)
      << t.body;
   EXPECT_EQ(t.decls.find("RA0"), std::string::npos) << t.decls;
   /* Outputs of the phase are patch constants. */
   EXPECT_NE(t.body.find("patch_const[1] = RA0[0];\n"), std::string::npos) << t.body;
   EXPECT_NE(t.body.find("patch_const[0].x = RA0[1].xxxx.x;\n"), std::string::npos) << t.body;
   EXPECT_EQ(t.shader.phaseFunctions, 1u);
   EXPECT_EQ(t.shader.outputControlPoints, 3u);
   // The edge factor goes to the tessellation list and the generic to the patch list, so the
   // phase's two outputs are counted apart. patchMask has one bit per patch constant register, and
   // OUT[1] gives bit 1.
   ASSERT_EQ(t.shader.usage.tessDeclCount, 1u);
   EXPECT_EQ(t.shader.usage.tess[0].semantic, 27 | GLSL_DECL_TESS);
   EXPECT_EQ(t.shader.usage.patchDeclCount, 1u);
   EXPECT_EQ(t.shader.usage.patchMask, 1u << 1);
   if (HaveValidator()) {
      EXPECT_EQ(Validate(t, URGO_STAGE_HULL), "");
   }
}

}  // namespace

namespace {

std::string
HullWithCalls(uint32_t calls)
{
   // The subroutine starts right after the calls and the RET: 32 calls fill 0 to 31, the RET is 32
   // and BGNSUB is 33. The same number has to go into the CAL targets and into the immediate that
   // BGNSUB names.
   uint32_t sub = calls + 1;
   std::string s = "HULL\nSECTION HS_CONTROL_POINT_PHASE\nIMM INT32 {" + std::to_string(sub) +
                   ", 0, 0, 0}\n";
   uint32_t n = 0;
   for (; n < calls; n++) {
      s += std::to_string(n) + ": CAL :" + std::to_string(sub) + "\n";
   }
   s += std::to_string(n++) + ": RET\n";
   s += std::to_string(n++) + ": BGNSUB IMM[0].x\n";
   s += std::to_string(n++) + ": RET\n";
   s += std::to_string(n++) + ": ENDSUB\n";
   s += std::to_string(n) + ": END\n";
   return s;
}

/* Hull programs keep 32 call records; one more blanks the shader. */
TEST(GLShaderURGOHull, The33rdCallBlanksTheShader)
{
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (uint32_t calls : {32u, 33u}) {
      log->Clear();
      Translation t = Translate(HullWithCalls(calls));
      ASSERT_TRUE(t.ok);
      EXPECT_EQ(t.body.empty(), calls > 32) << calls;
      EXPECT_EQ(log->Has("blanking the shader"), calls > 32) << calls;
   }
}

}  // namespace

namespace {

/* Both indices into the stage's combined constant-buffer array stay inside it. */
TEST(GLShaderURGOOperands, RelativeConstantBufferSlotIsClamped)
{
   // The slot is known only at run time, so it is clamped to the number of buffers in the combined
   // array. An offset that is relative as well is clamped to the size of one buffer, while the
   // fixed offset 2 is written as it is.
   Translation t = Translate("VERT\nDCL CB[0][0..3]\nDCL CB[1][0..3]\nDCL TEMP[0..1]\n"
                             "0: MOV TEMP[0], CB[TEMP[1].x][2]\n"
                             "1: MOV TEMP[0], CB[TEMP[1].y][TEMP[1].z+1]\n2: RET\n");
   ASSERT_TRUE(t.ok);
   EXPECT_NE(t.body.find("R[0] = vc[clamp((0+floatBitsToInt(R[1]).x), 0, vc.length() - 1)][2];\n"),
             std::string::npos)
      << t.body;
   EXPECT_NE(t.body.find("R[0] = vc[clamp((0+floatBitsToInt(R[1]).y), 0, vc.length() - 1)]"
                         "[clamp((1+floatBitsToInt(R[1]).z), 0, vc[0].length() - 1)];\n"),
             std::string::npos)
      << t.body;
   EXPECT_TRUE(t.shader.usage.flagsC & GLSL_C_DYNAMIC_CB);
}

}  // namespace

namespace {

/* The vertex shader runs inside the stipple shader, once per strip vertex. */
TEST(GLShaderURGOEmulation, StippleStripShaderRunsTheVertexShader)
{
   SetHost(HostFlags());
   Translation vs = Translate("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "DCL CONST[0..3]\nDCL TEMP[0]\n"
                              "0: DP4 TEMP[0].x, IN[0], CONST[0]\n1: MOV OUT[0], IN[0]\n"
                              "2: MOV OUT[0].x, TEMP[0].x\n3: RET\n");
   ASSERT_TRUE(vs.ok);
   // The strip builder pastes the vertex shader's texts into its own. TranslateWords has freed the
   // originals, so this copy of the record is pointed at two strings, which must stay alive and
   // unchanged until the last build that uses it.
   GLShader shader = vs.shader;
   std::string decls = vs.decls, body = vs.body;
   shader.declText = decls.data();
   shader.bodyText = body.data();
   // Set after the translation, since SetHost clears it. It gives the 64 in both max_vertices and
   // the size of the pos array.
   glManager.stippleVerticesPerDraw = 64;
   // Starts as true so that the false expected afterwards has to come from the builder.
   bool wideLine = true;
   std::string gs = Take(GLShaderURGO_BuildStippleStripGS(&shader, true, &wideLine));
   EXPECT_FALSE(wideLine);
   EXPECT_NE(gs.find("layout(line_strip, max_vertices=64) out;\n"), std::string::npos);
   EXPECT_NE(gs.find("uniform vec3 pos[64];\n"), std::string::npos);
   EXPECT_NE(gs.find("/* -- VS BODY */\nvoid shader_fn() {\n"), std::string::npos) << gs;
   // The vertex shader's declarations come along with its body: CONST[0..3] gives C[4].
   EXPECT_NE(gs.find("uniform vec4 C[4];\n"), std::string::npos) << gs;
   if (HaveValidator()) {
      EXPECT_EQ(ValidateText(gs, ".geom"), "");
   }
   /* The line-shader builder gives the same text for the high-quality stipple flag. */
   wideLine = true;
   // With 0x040 beside the stipple bit 0x002 the line builder has to give the strip shader, and it
   // takes a null pixel usage on this path. The true passed to the strip builder above corresponds
   // to leaving GLVARIANT_HALF_INTEGER out of the flags here.
   EXPECT_EQ(Take(GLShaderURGO_BuildWideLineGS(&shader, nullptr, 0x002 | 0x040, &wideLine)), gs);
   EXPECT_FALSE(wideLine);
}

}  // namespace

namespace {

/* One assembled stage: the stage text, the declarations and the body. */
struct BuiltStage {
   Translation t;
   std::string text;
};

// build comes by value: stage and shader are filled in on the copy, and the caller's record keeps
// its neighbours, views and flags. Whatever it points to, such as another stage's usage, has to
// live until this returns. The swizzle setting is applied after Translate, which would clear it.
BuiltStage
BuildStage(const std::string &program, GLShaderStageBuild build, bool swizzle = false)
{
   BuiltStage s;
   s.t = Translate(program);
   glManager.hasTextureSwizzle = swizzle;
   EXPECT_TRUE(s.t.ok) << program;
   build.stage = s.t.shader.stage;
   build.shader = &s.t.shader;
   s.text = Take(GLShaderURGO_BuildStage(&build)) + s.t.decls + s.t.body;
   return s;
}

// The starting point for a build: no adjacent stages, no bound views, no variant flags and draw
// kind 0.
GLShaderStageBuild
NoBuild()
{
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   return b;
}

TEST(GLShaderURGOStage, InterpolationQualifiersByMode)
{
   // The interpolation mode is the index into this table. Each qualifier ends in a space, so that
   // it can be put straight in front of in or out.
   static const char *const kModes[7] = {
      "flat ",           "noperspective ",          "smooth ",         "noperspective centroid ",
      "noperspective sample ", "smooth centroid ", "smooth sample ",
   };
   for (uint32_t mode = 0; mode < 7; mode++) {
      char buf[64];
      EXPECT_STREQ(GLShaderURGO_InterpolationQualifier(mode, buf, sizeof buf), kModes[mode])
         << mode;
   }
}

/* A vertex and a pixel stage built against each other link in an independent front end. */
TEST(GLShaderURGOStage, AdjacentStagesLink)
{
   SetHost(HostFlags());
   struct {
      const char *name;
      const char *interpolation;
      const char *qualifier;
   } cases[] = {
      {"perspective", "PERSPECTIVE", "smooth out vec2 fs_generic0;\n"},
      {"flat", "CONSTANT", "flat out vec2 fs_generic0;\n"},
      {"linear centroid", "LINEAR_CENTROID", "noperspective centroid out vec2 fs_generic0;\n"},
   };
   for (const auto &c : cases) {
      // Each side's text depends on the other, so three builds are needed. A first pixel build
      // yields the usage from which the vertex stage takes its qualifier; the second pixel build
      // then knows the vertex outputs, and that is the one linked.
      GLShaderStageBuild b = NoBuild();
      BuiltStage ps = BuildStage(std::string("FRAG\nDCL IN[1].xy, GENERIC[0], ") +
                                    c.interpolation +
                                    "\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1].xyxy\n1: RET\n",
                                 b);
      b = NoBuild();
      // Points into ps, which is overwritten further down, but not before the vertex stage has
      // been built from it.
      b.pixel = &ps.t.shader.usage;
      BuiltStage vs = BuildStage("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                                 "DCL OUT[1].xy, GENERIC[0]\n"
                                 "0: MOV OUT[0], IN[0]\n1: MOV OUT[1].xy, IN[0].yxyy\n2: RET\n",
                                 b);
      /* The pixel side is rebuilt knowing what the vertex side writes. */
      b = NoBuild();
      b.previous = &vs.t.shader.usage;
      ps = BuildStage(std::string("FRAG\nDCL IN[1].xy, GENERIC[0], ") + c.interpolation +
                         "\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[1].xyxy\n1: RET\n",
                      b);
      // The vertex program names no interpolation, so the qualifier in its text can only have come
      // from the pixel input.
      EXPECT_NE(vs.text.find(c.qualifier), std::string::npos) << c.name << "\n" << vs.text;
      EXPECT_NE(vs.text.find("in vec4 A0;\n"), std::string::npos) << vs.text;
      EXPECT_NE(vs.text.find("V[0] = A0;\n"), std::string::npos) << vs.text;
      EXPECT_NE(vs.text.find("gl_Position = xform_adjust_coordinate_system(gl_Position);\n"),
                std::string::npos)
         << vs.text;
      EXPECT_NE(ps.text.find("V[1].xy = fs_generic0;\n"), std::string::npos) << ps.text;
      EXPECT_NE(ps.text.find("out vec4 fragColor0;\n"), std::string::npos) << ps.text;
      if (!HaveValidator()) {
         continue;
      }
      EXPECT_EQ(ValidateLinked(vs.text, ps.text), "") << c.name;
   }
}

TEST(GLShaderURGOStage, ResourcesFollowTheBoundViews)
{
   SetHost(HostFlags());
   const char *sample = "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                        "DCL TEMP[0]\n0: SAMPLE OUT[0], TEMP[0], RES[0], SAMP[0]\n1: RET\n";
   // The top bit of the key byte says that a view is bound, and the lower bits choose a
   // conversion. The 10-10-10-2 formula brings the normalised value back to 0..1023 and then maps
   // 512 to 0 and 1023 to 1, exchanging red and blue on the way.
   struct {
      const char *name;
      uint8_t keyByte;
      bool swizzle;
      const char *expected;
   } cases[] = {
      {"nothing bound reads zero", 0x00, true, "#define ConvertTextureFormat0(a) vec4(0)\n"},
      {"a bound view converts", 0x80, true, "vec4 ConvertTextureFormat0(vec4 v) {\nreturn v;\n}\n"},
      {"luminance-alpha without swizzle", 0x88, false, "v=v.rrrg;\nreturn v;\n"},
      {"luminance-alpha with swizzle", 0x88, true,
       "vec4 ConvertTextureFormat0(vec4 v) {\nreturn v;\n}\n"},
      {"packed 10-10-10-2 decodes", 0x81, true, "v.rgb=(v.bgr*1023.0-512.0)/511.0;return v;\n"},
   };
   for (const auto &c : cases) {
      // One byte per resource slot, with zero for an unbound one. The program samples slot 0, so
      // that is the byte to set.
      uint8_t classes[128] = {};
      classes[0] = c.keyByte;
      GLShaderStageBuild b = NoBuild();
      b.resourceClasses = classes;
      BuiltStage ps = BuildStage(sample, b, c.swizzle);
      EXPECT_NE(ps.text.find(c.expected), std::string::npos) << c.name << "\n" << ps.text;
      // The sampler and the sampling macro are expected in each row, even where nothing is bound,
      // since the translated body still names them.
      EXPECT_NE(ps.text.find("uniform sampler2D S0;\n"), std::string::npos) << ps.text;
      EXPECT_NE(ps.text.find("#define SAMPLE_2D(v, s, o) textureOffset(s, (v).xy, (o).xy)\n"),
                std::string::npos)
         << ps.text;
      if (HaveValidator()) {
         EXPECT_EQ(Validate(ps.t, URGO_STAGE_FRAG).empty(), true) << c.name;
      }
   }
}

/* Image bindings count every UAV slot of the program, so all stages agree. */
TEST(GLShaderURGOStage, UAVBindingsCountTheProgramsSlots)
{
   SetHost(HostFlags());
   uint8_t formats[64] = {};
   formats[3] = 37;   /* R32_UINT */
   GLShaderStageBuild b = NoBuild();
   b.uavFormats = formats;
   // The program uses slots 0, 1 and 3, and this stage uses slot 3. Its binding is the number of
   // used slots below it, 2, and not the slot number.
   b.programUAVMask = (1u << 0) | (1u << 1) | (1u << 3);
   BuiltStage cs = BuildStage("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[3], RAW\n"
                              "DCL TEMP[0..1]\n0: STORE_RAW UAV[3].x, TEMP[0].x, TEMP[1]\n1: RET\n",
                              b);
   EXPECT_NE(cs.text.find("layout(r32ui, binding=2) uniform uimageBuffer U3;\n"),
             std::string::npos)
      << cs.text;
   // G_u3 picks one of its two arguments: the second, the access itself, when a usable view is
   // bound, otherwise the first, a default.
   EXPECT_NE(cs.text.find("#define G_u3(d, e) e\n"), std::string::npos) << cs.text;
   // Slot 0 counts towards the binding but is not declared by a stage that does not touch it.
   EXPECT_EQ(cs.text.find(" U0;"), std::string::npos) << cs.text;
   if (HaveValidator()) {
      /* glslang refuses compute stages below 4.20 whatever the extensions. */
      std::string text = cs.text;
      text.replace(0, text.find('\n'), "#version 450");
      EXPECT_EQ(ValidateText(text, ".comp"), "");
   }
}

/*
 * UAV atomics by the UAV's class: typed buffers keep their declared class
 * (only raw and structured buffers hold uint words), signed min/max is
 * native on signed images, and the declaration carries "coherent" for
 * globally coherent UAVs and the integer format over a float view.
 */
TEST(GLShaderURGOAtomics, ValuesFollowTheUAVsClass)
{
   // A native signed maximum needs a signed image: on a uint image imageAtomicMax would compare
   // unsigned, so that row expects a compare-and-swap instead. In the first row the 0 given to
   // G_u0 is the value the instruction returns if no usable view is bound.
   struct {
      const char *name;
      const char *decl;
      const char *inst;
      // Format of the view bound at slot 0. It may disagree with the class the shader declares,
      // and the rows about float views test just that.
      uint8_t format;
      const char *expect[3];
      // Searched in the translated body alone, because the stage text in front of it may use the
      // same words in its helpers.
      const char *absent;
      const char *log;
   } cases[] = {
      {"signed typed buffer adds int bits", "DCL UAV[0], TYPED, BUFFER, SINT\n",
       "IMM_ATOMIC_IADD TEMP[1].x, UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 27,
       {"layout(r32i, binding=0) uniform iimageBuffer U0;\n",
        "intBitsToFloat(G_u0(0, imageAtomicAdd(U0, ", nullptr},
       "floatBitsToUint", nullptr},
      {"signed typed buffer max is native", "DCL UAV[0], TYPED, BUFFER, SINT\n",
       "IMM_ATOMIC_IMAX TEMP[1].x, UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 27,
       {"imageAtomicMax(U0, ", nullptr, nullptr}, "do {", nullptr},
      {"unsigned typed buffer max is emulated", "DCL UAV[0], TYPED, BUFFER, UINT\n",
       "IMM_ATOMIC_IMAX TEMP[1].x, UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 37,
       {"imageAtomicCompSwap(U0, p, c, uint(max(int(c), s)))", nullptr, nullptr}, nullptr,
       nullptr},
      {"globally coherent", "DCL UAV[0], TYPED, BUFFER, UINT, GLC\n",
       "ATOMIC_IADD UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 37,
       {"layout(r32ui, binding=0) coherent uniform uimageBuffer U0;\n", nullptr, nullptr},
       nullptr, nullptr},
      {"signed over a float view", "DCL UAV[0], TYPED, BUFFER, SINT\n",
       "ATOMIC_IADD UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 6,
       {"layout(r32i, binding=0) uniform iimageBuffer U0;\n", nullptr, nullptr}, nullptr,
       "Float UAV is bound but shader uses int UAVs."},
      {"unsigned over a float view", "DCL UAV[0], TYPED, BUFFER, UINT\n",
       "ATOMIC_IADD UAV[0], TEMP[0].xxxx, TEMP[0].yyyy", 6,
       {"layout(r32ui, binding=0) uniform uimageBuffer U0;\n", nullptr, nullptr}, nullptr,
       "Float UAV is bound but shader uses uint UAVs."},
      {"unsigned over a packed float view is left unbound", "DCL UAV[0], TYPED, 2D, UINT\n",
       "STORE_UAV_TYPED UAV[0].xyzw, TEMP[0].xyyy, TEMP[1]", 5,
       {"#define G_u0(d, e) d\n", nullptr, nullptr}, nullptr, "left unbound"},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const auto &c : cases) {
      SetHost(HostFlags());
      uint8_t formats[64] = {};
      formats[0] = c.format;
      GLShaderStageBuild b = NoBuild();
      b.uavFormats = formats;
      b.programUAVMask = 1;
      BuiltStage cs = BuildStage(std::string("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\n") +
                                    c.decl + "DCL TEMP[0..1]\n0: " + c.inst + "\n1: RET\n",
                                 b);
      const std::string &text = cs.text;
      for (const char *e : c.expect) {
         if (e != nullptr) {
            EXPECT_NE(text.find(e), std::string::npos) << c.name << ": " << e << "\n" << text;
         }
      }
      if (c.absent != nullptr) {
         EXPECT_EQ(cs.t.body.find(c.absent), std::string::npos) << c.name << "\n" << cs.t.body;
      }
      if (c.log != nullptr) {
         EXPECT_TRUE(log->Has(c.log)) << c.name << "\n" << log->Text();
      }
      if (HaveValidator()) {
         std::string v450 = text;
         v450.replace(0, v450.find('\n'), "#version 450");
         EXPECT_EQ(ValidateText(v450, ".comp"), "") << c.name;
      }
   }
}

/* A depth output that only moves one way redeclares gl_FragDepth with its direction. */
TEST(GLShaderURGOStage, ConservativeDepthRedeclaresTheDepthOutput)
{
   // A null layout expects no redeclaration, either because the extension is off or because the
   // plain depth output promises no direction. The depth value itself is written in every row.
   struct {
      const char *file;
      bool extension;
      const char *layout;
   } cases[] = {
      {"OUTPUT_DEPTH_GREATER_EQUAL", true, "layout (depth_greater) out float gl_FragDepth;\n"},
      {"OUTPUT_DEPTH_LESS_EQUAL", true, "layout (depth_less) out float gl_FragDepth;\n"},
      {"OUTPUT_DEPTH_GREATER_EQUAL", false, nullptr},
      {"OUTDEPTH", true, nullptr},
   };
   for (const auto &c : cases) {
      std::string program = std::string("FRAG\nDCL ") + c.file +
                            "[0]\nDCL OUT[0], COLOR\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n"
                            "1: MOV " + c.file + "[0].x, CONST[0].xxxx\n2: RET\n";
      Translation t = Translate(program);
      ASSERT_TRUE(t.ok) << program;
      // Needed during the build and reset right after it: SetHost does not clear this extension,
      // so it would otherwise stay on for later tests.
      keshExt_GL_ARB_conservative_depth.present = c.extension;
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_FRAG;
      b.shader = &t.shader;
      std::string text = Take(GLShaderURGO_BuildStage(&b)) + t.decls + t.body;
      keshExt_GL_ARB_conservative_depth.present = 0;
      EXPECT_NE(text.find("gl_FragDepth = oDepth.x;\n"), std::string::npos) << text;
      if (c.layout != nullptr) {
         EXPECT_NE(text.find(c.layout), std::string::npos) << c.file << "\n" << text;
      } else {
         EXPECT_EQ(text.find("layout (depth_"), std::string::npos) << c.file << "\n" << text;
      }
      if (HaveValidator()) {
         std::string v450 = text;
         v450.replace(0, v450.find('\n'), "#version 450");
         EXPECT_EQ(ValidateText(v450, ".frag"), "") << c.file;
      }
   }
}

/* A per-vertex register no input declaration fills starts as (0, 0, 0, 1) at every vertex. */
TEST(GLShaderURGOStage, UndeclaredVertexRegistersStartAtZeroZeroZeroOne)
{
   // Registers 0 and 2 are declared, and register 1 is read without a declaration. V holds three
   // registers for each of the line's two vertices, one vertex after the other, so register 1 is
   // at 0 * 3 + 1 and 1 * 3 + 1, that is V[1] and V[4].
   Translation t = Translate("GEOM\nPROPERTY GS_INPUT_PRIMITIVE LINE\n"
                             "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                             "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
                             "DCL IN[][2][0], POSITION\nDCL IN[][2][2], GENERIC[2]\n"
                             "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[1]\n"
                             "0: MOV OUT[0], IN[0][0]\n1: ADD OUT[1], IN[1][1], IN[1][2]\n"
                             "2: EMIT_STREAM STREAM[0]\n3: RET\n");
   ASSERT_TRUE(t.ok);
   GLShaderStageBuild b = NoBuild();
   b.stage = URGO_STAGE_GEOM;
   b.shader = &t.shader;
   std::string text = Take(GLShaderURGO_BuildStage(&b)) + t.decls + t.body;
   for (const char *set :
        {"V[1] = vec4(0.0, 0.0, 0.0, 1.0);\n", "V[4] = vec4(0.0, 0.0, 0.0, 1.0);\n"}) {
      EXPECT_NE(text.find(set), std::string::npos) << set << text;
   }
   // The remaining four entries belong to declared registers and are copied from inputs. A default
   // written to one of them would mean that vertex and register had been mixed up.
   for (const char *unset :
        {"V[0] = vec4(0.0", "V[2] = vec4(0.0", "V[3] = vec4(0.0", "V[5] = vec4(0.0"}) {
      EXPECT_EQ(text.find(unset), std::string::npos) << unset << text;
   }
   if (HaveValidator()) {
      EXPECT_EQ(ValidateText(text, ".geom"), "");
   }
}

/* A primitive past patches of 32 is refused as the program enters, with a line, not at the build. */
TEST(GLShaderURGOStage, InputPrimitivePastPatch32IsRefusedWithALine)
{
   SetHost(HostFlags());
   UrgoEmitContext *ctx = UrgoEmit_Create(URGO_STAGE_GEOM);
   UrgoEmit_SetGSInputPrimitive(ctx, 37);
   UrgoEmit_SetGSOutputTopology(ctx, 0, 0);
   UrgoEmit_SetGSMaxOutputVertices(ctx, 1);
   UrgoProgramInfo info;
   UrgoEmit_Finish(ctx, &info, NULL);
   // The words and state references are held by info after Finish, so the builder can go before
   // the translation.
   UrgoEmit_Destroy(ctx);
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   log->Clear();
   Translation t = TranslateWords(info.words, URGO_STAGE_GEOM);
   UrgoProgram_Free(info.words);
   StateRef_Free(&info.stateRefs);
   EXPECT_TRUE(t.shader.blanked);
   EXPECT_TRUE(log->Has("The program does not scan (an input primitive past PATCH_32)"))
      << log->Text();
   GLShaderStageBuild b = NoBuild();
   b.stage = URGO_STAGE_GEOM;
   b.shader = &t.shader;
   // The text is thrown away: the point is that a blanked geometry shader goes through the stage
   // assembly without ending the process.
   Take(GLShaderURGO_BuildStage(&b));
}

/*
 * A vertex stage before the pixel stage, on a host whose pixel stage reads
 * the layer and viewport built-ins: it writes them with the extension
 * that allows it, else drops them with a warning and still validates.
 */
TEST(GLShaderURGOStage, VertexLayerAndViewportFollowTheHostsExtensions)
{
   // The AMD extension covers the layer alone, the ARB one both values, so the middle row has to
   // keep the layer and drop the viewport index.
   const struct {
      const char *name;
      bool arb, amd;
      bool layer, viewport;
      const char *extension;
   } rows[] = {
      {"NeitherExtension", false, false, false, false, nullptr},
      {"AmdLayerOnly", false, true, true, false, "GL_AMD_vertex_shader_layer"},
      {"ArbLayerArray", true, false, true, true, "GL_ARB_shader_viewport_layer_array"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      SetHost(HostFlags());
      keshExt_GL_ARB_fragment_layer_viewport.present = 1;
      keshExt_GL_ARB_shader_viewport_layer_array.present = r.arb;
      keshExt_GL_AMD_vertex_shader_layer.present = r.amd;
      // The name tables depend on the layer and viewport extension, so they are rebuilt after its
      // flag changes. Translate below calls SetHost, which leaves these three extension flags
      // alone.
      GLShaderURGO_InitSemanticTables();
      nvltest::LogLines *log = nvltest::LogLines::Shared();
      log->Clear();
      Translation t = Translate("VERT\nDCL OUT[0], POSITION\nDCL OUT[1].x, LAYER\n"
                                "DCL OUT[2].x, VIEWPORTINDEX\nIMM INT32 {1, 0, 0, 0}\n"
                                "0: MOV OUT[0], IMM[0]\n1: MOV OUT[1].x, IMM[0].xxxx\n"
                                "2: MOV OUT[2].x, IMM[0].xxxx\n3: RET\n");
      ASSERT_TRUE(t.ok);
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_VERT;
      b.shader = &t.shader;
      std::string text = Take(GLShaderURGO_BuildStage(&b)) + t.decls + t.body;
      EXPECT_EQ(text.find("gl_Layer =") != std::string::npos, r.layer) << text;
      EXPECT_EQ(text.find("gl_ViewportIndex =") != std::string::npos, r.viewport) << text;
      if (r.extension != nullptr) {
         EXPECT_NE(text.find(std::string("#extension ") + r.extension + " : enable"),
                   std::string::npos)
            << text;
      }
      EXPECT_EQ(log->Has("the vertex stage cannot write the layer"), !r.layer) << log->Text();
      EXPECT_EQ(log->Has("the vertex stage cannot write the viewport index"), !r.viewport)
         << log->Text();
      if (!r.layer && HaveValidator()) {
         EXPECT_EQ(ValidateText(text, ".vert"), "");
      }
   }
   // Extension flags and name tables are global and outlast the test, so the flags are cleared and
   // the tables rebuilt from them, in that order.
   keshExt_GL_ARB_fragment_layer_viewport.present = 0;
   keshExt_GL_ARB_shader_viewport_layer_array.present = 0;
   keshExt_GL_AMD_vertex_shader_layer.present = 0;
   GLShaderURGO_InitSemanticTables();
}

TEST(GLShaderURGOStage, DynamicLinkageFailsToCompile)
{
   SetHost(HostFlags());
   Translation t = Translate("VERT\nDCL OUT[0], POSITION\n0: RET\n");
   // Setting the flag on the translated usage reaches this path without a program that uses
   // dynamic linkage. The stage stays 0 from NoBuild, which is the vertex stage.
   t.shader.usage.flagsD |= GLSL_D_DYNAMIC_LINKAGE;
   GLShaderStageBuild b = NoBuild();
   b.shader = &t.shader;
   // The bare word inside main is no valid statement, so a GL compiler rejects the stage, and the
   // word itself names the reason.
   EXPECT_EQ(Take(GLShaderURGO_BuildStage(&b)), "void main() {dynamic_linked_not_supported}");
}

// GoogleTest runs suites whose names end in DeathTest before the others. EXPECT_DEATH makes the
// call in a child process and matches that process's error output against the text.
TEST(GLShaderURGOStageDeathTest, StageBeyondComputePanics)
{
   SetHost(HostFlags());
   Translation t = Translate("VERT\n0: RET\n");
   GLShaderStageBuild b = NoBuild();
   b.shader = &t.shader;
   // The stages run from 0 to 5, so this is the first number past compute.
   b.stage = 6;
   EXPECT_DEATH(GLShaderURGO_BuildStage(&b), "NOT_REACHED qel/renderers/gl/GLShaderURGOStage:");
}


/* A stage built after the translation, with the host limits and flags the case sets. */
struct VertexHost {
   // The first attribute number that is no longer available: an input register at or above it is
   // pulled from a buffer texture.
   int32_t maxAttribs = 16;
   bool drawParameters = false;
   // With this set, gl_VertexID counts from the base vertex, and the stage has to subtract the
   // base to get the expected number.
   bool baseVertexQuirk = false;
};

// Differs from BuildStage in the host settings it applies. They follow Translate, which resets
// glManager, so they affect the stage text and not the translation. The draw-parameters extension
// is turned off again at the end because SetHost would leave it on.
BuiltStage
BuildOnHost(const std::string &program, GLShaderStageBuild build, const VertexHost &host)
{
   BuiltStage s;
   s.t = Translate(program);
   EXPECT_TRUE(s.t.ok) << program;
   glManager.maxVertexAttribs = host.maxAttribs;
   glManager.quirks.vertexIDIncludesBaseVertex = host.baseVertexQuirk;
   keshExt_GL_ARB_shader_draw_parameters.present = host.drawParameters;
   build.stage = s.t.shader.stage;
   build.shader = &s.t.shader;
   s.text = Take(GLShaderURGO_BuildStage(&build)) + s.t.decls + s.t.body;
   keshExt_GL_ARB_shader_draw_parameters.present = 0;
   return s;
}

// The body does not read IN[1]. The stage fills the register on the strength of the declaration,
// and that is what the test looks for.
const char kVertexIdVS[] = "VERT\nDCL IN[0], POSITION\nDCL IN[1], VERTEXID\nDCL OUT[0], POSITION\n"
                           "0: MOV OUT[0], IN[0]\n1: RET\n";

TEST(GLShaderURGOStage, VertexIdFormsFollowTheDrawKind)
{
   // Draw kind 0 is a direct draw, 1 instanced indirect and 2 indexed indirect. A direct draw
   // subtracts a bias uniform. An indirect draw has its start in the argument buffer: word 2 is
   // the first vertex of a non-indexed command, word 3 the base vertex of an indexed one, both
   // counted from ssboPadding. For indexed draws with the quirk, draw parameters replace that read
   // by gl_BaseVertexARB; without the quirk there is nothing to subtract.
   struct Case {
      const char *what;
      uint32_t drawKind;
      bool drawParameters, quirk;
      const char *expected;
   } cases[] = {
      {"direct", 0, false, false, "uniform int vertexBias;\nint vertexID = gl_VertexID - vertexBias;\n"},
      {"direct, draw parameters without the quirk", 0, true, false,
       "int vertexID = gl_VertexID - vertexBias;\n"},
      {"direct with the base-vertex quirk", 0, true, true,
       "int vertexID = gl_VertexID - gl_BaseVertexARB - vertexBias;\n"},
      {"indexed indirect with draw parameters", 2, true, false, "int vertexID = gl_VertexID;\n"},
      {"indexed indirect, draw parameters and the quirk", 2, true, true,
       "int vertexID = gl_VertexID - gl_BaseVertexARB;\n"},
      {"instanced indirect reads the args buffer", 1, true, false,
       "layout(std430, binding = 0) readonly buffer args\n{\n  uint params[];\n};\n"
       "uniform int ssboPadding;\nint vertexID = gl_VertexID - int(params[ssboPadding + 2]);\n"},
      {"indexed indirect without draw parameters", 2, false, true,
       "uniform int ssboPadding;\nint vertexID = gl_VertexID - int(params[ssboPadding + 3]);\n"},
      {"indexed indirect without draw parameters or quirk", 2, false, false,
       "uniform int ssboPadding;\nint vertexID = gl_VertexID;\n"},
   };
   for (const Case &c : cases) {
      GLShaderStageBuild b = NoBuild();
      b.drawKind = c.drawKind;
      VertexHost host;
      host.drawParameters = c.drawParameters;
      host.baseVertexQuirk = c.quirk;
      BuiltStage vs = BuildOnHost(kVertexIdVS, b, host);
      EXPECT_NE(vs.text.find(c.expected), std::string::npos) << c.what << "\n" << vs.text;
      // Whichever form is used, the number goes into its register as int bits, because the
      // registers are float vectors.
      EXPECT_NE(vs.text.find("V[1] = intBitsToFloat(ivec4(vertexID));\n"), std::string::npos)
         << c.what;
   }
}

TEST(GLShaderURGOStage, VertexInputsTakeTheirElementClass)
{
   const char *vs = "VERT\nDCL IN[0], POSITION\nDCL IN[3], GENERIC[0]\nDCL OUT[0], POSITION\n"
                    "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[3]\n2: RET\n";
   // elementClasses has two bits per input register, so register 3 sits at bits 6 and 7;
   // int1010102Mask has one bit per register, here 1 << 3. The last row undoes the attribute's
   // normalisation: a stored 512 arrives as 512/1023, times 1023 plus 0.5 gives 512.5, and the
   // conversion to int cuts that back to 512.
   struct Case {
      const char *what;
      uint64_t classes;
      uint32_t intMask;
      const char *declaration, *copy;
   } cases[] = {
      {"float", 0, 0, "in vec4 A3;\n", "V[3] = A3;\n"},
      {"signed", 1ull << 6, 0, "in ivec4 A3;\n", "V[3] = intBitsToFloat(A3);\n"},
      {"unsigned", 2ull << 6, 0, "in uvec4 A3;\n", "V[3] = uintBitsToFloat(A3);\n"},
      {"not a vertex format reads as float", 3ull << 6, 0, "in vec4 A3;\n", "V[3] = A3;\n"},
      {"10-10-10-2 integers, normalised by the attribute", 0, 1u << 3, "in vec4 A3;\n",
       "V[3] = intBitsToFloat(ivec4(vec4(1023,1023,1023,3)*A3 + 0.5f));\n"},
   };
   for (const Case &c : cases) {
      GLShaderStageBuild b = NoBuild();
      b.elementClasses = c.classes;
      b.int1010102Mask = c.intMask;
      BuiltStage s = BuildOnHost(vs, b, VertexHost());
      EXPECT_NE(s.text.find(c.declaration), std::string::npos) << c.what << "\n" << s.text;
      EXPECT_NE(s.text.find(c.copy), std::string::npos) << c.what << "\n" << s.text;
      // Register 0 keeps its float declaration in each row, which shows that the bits for register
      // 3 reach no other input.
      EXPECT_NE(s.text.find("in vec4 A0;\n"), std::string::npos) << c.what;
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(s.text, ".vert"), "") << c.what;
      }
   }
   /* The attribute names that the link binds: none for the vertex and instance ids. */
   Translation t = Translate(kVertexIdVS);
   char name[16] = "";
   EXPECT_TRUE(GLShaderURGO_AttribName(&t.shader.usage, 0, name, sizeof name));
   EXPECT_STREQ(name, "A0");
   // The vertex id is supplied by the GL and not by an attribute, so there is no name to bind, and
   // the false result tells the caller so.
   EXPECT_FALSE(GLShaderURGO_AttribName(&t.shader.usage, 1, name, sizeof name));
}

TEST(GLShaderURGOStage, InputsAtTheAttributeLimitArePulledFromABufferTexture)
{
   const char *vs = "VERT\nDCL IN[0], POSITION\nDCL IN[4], GENERIC[0]\nDCL OUT[0], POSITION\n"
                    "DCL OUT[1], GENERIC[0]\n0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[4]\n2: RET\n";
   // IN[4] needs attribute number 4, which exists with a limit of 5 but not with a limit of 4. In
   // that case the stage declares a buffer texture and four integer uniforms for the input and
   // decodes the value itself.
   struct Case {
      const char *what;
      int32_t limit;
      bool drawParameters;
      bool pulled;
      const char *base;
   } cases[] = {
      {"below the limit", 5, false, false, nullptr},
      {"at the limit", 4, false, true, "baseInstance"},
      {"at the limit with draw parameters", 4, true, true, "gl_BaseInstanceARB"},
   };
   for (const Case &c : cases) {
      VertexHost host;
      host.maxAttribs = c.limit;
      host.drawParameters = c.drawParameters;
      BuiltStage s = BuildOnHost(vs, NoBuild(), host);
      bool sampler = s.text.find("uniform usamplerBuffer attr_S4;\nuniform int attr_stride4;\n"
                                 "uniform int attr_offset4;\nuniform int attr_type4;\n"
                                 "uniform int attr_divisor4;\n") != std::string::npos;
      EXPECT_EQ(sampler, c.pulled) << c.what << "\n" << s.text;
      // An input is either an attribute or pulled. Declaring both would still ask for the
      // attribute number that the limit rules out.
      EXPECT_EQ(s.text.find("in vec4 A4;\n") == std::string::npos, c.pulled) << c.what;
      EXPECT_EQ(s.text.find(" float halfToFloat(uint hfloat) {\n  int mant = int(hfloat & "
                            "0x03ffu);\n") != std::string::npos,
                c.pulled)
         << c.what;
      EXPECT_NE(s.text.find("in vec4 A0;\n"), std::string::npos) << c.what;
      if (!c.pulled) {
         continue;
      }
      // attrValue starts as (0, 0, 0, 1), the GL's own default for components that an attribute's
      // format does not supply.
      EXPECT_NE(s.text.find("void main(){\nuint attr_values[16];\n"
                            "vec4 attrValue = vec4(0.0, 0.0, 0.0, 1.0);\n"),
                std::string::npos)
         << c.what;
      EXPECT_NE(s.text.find("attr_values[15] = texelFetch(attr_S4, gl_VertexID * attr_stride4 "
                            "+ attr_offset4 + 15).x;\n"),
                std::string::npos)
         << c.what;
      // Per-instance data advances with the instance number divided by the divisor, counted from
      // the base instance. With divisor 2, base 10, stride 16 and offset 0, instance 5 reads from
      // texel (5 / 2 + 10) * 16 = 192. Per-vertex data, tested just above, uses gl_VertexID *
      // stride + offset.
      EXPECT_NE(s.text.find(std::string("attr_values[0] = texelFetch(attr_S4, ((gl_InstanceID / "
                                        "attr_divisor4) + ") +
                            c.base + ") * attr_stride4 + attr_offset4 + 0).x;\n"),
                std::string::npos)
         << c.what;
      // With draw parameters the base instance is a built-in; otherwise the value has to come in
      // through this uniform.
      EXPECT_EQ(s.text.find("uniform int baseInstance;\n") != std::string::npos,
                !c.drawParameters)
         << c.what;
      EXPECT_NE(s.text.find("if (attr_type4 == 42) {\n"), std::string::npos) << c.what;
      EXPECT_NE(s.text.find("V[4] = attrValue;\n"), std::string::npos) << c.what;
      if (HaveValidator() && !c.drawParameters) {
         EXPECT_EQ(ValidateText(s.text, ".vert"), "") << c.what;
      }
   }
}

TEST(GLShaderURGOStage, PatchInputGoesThroughTheImageBuffers)
{
   const char *gs = "GEOM\nPROPERTY GS_INPUT_PRIMITIVE PATCH_5\n"
                    "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                    "PROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
                    "DCL IN[][5][0], POSITION\nDCL IN[][5][1], GENERIC[0]\nDCL OUT[0], POSITION\n"
                    "0: ADD OUT[0], IN[4][0], IN[0][1]\n1: EMIT_STREAM STREAM[0]\n2: RET\n";
   const char *vs = "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                    "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0]\n2: RET\n";
   GLShaderStageBuild b = NoBuild();
   // The geometry stage loads its patch vertices from an image. Two registers for each of five
   // vertices give V[10]. For vertex 4 of primitive 3 in a draw without indices, pos is 5 * 3 + 4
   // = 19 and its register 1 is texel 19 * 2 + 1 = 39, which goes to V[4 * 2 + 1], that is V[9].
   // An indexed draw looks pos up in the index buffer first.
   b.patchInputEmulation = true;
   BuiltStage g = BuildOnHost(gs, b, VertexHost());
   EXPECT_NE(g.text.find("vec4 V[10];\nlayout(rgba32f) uniform imageBuffer inputImg;\n"
                         "uniform usamplerBuffer indexBuffer;\nuniform int indexedDraw;\n"
                         "uint pos;\n"),
             std::string::npos)
      << g.text;
   EXPECT_NE(g.text.find("if (indexedDraw == 1) {\npos = texelFetch(indexBuffer, 5 * "
                         "gl_PrimitiveIDIn + 4).x;\n} else {\npos = 5 * gl_PrimitiveIDIn + 4;\n}\n"),
             std::string::npos)
      << g.text;
   EXPECT_NE(g.text.find("V[9] = imageLoad(inputImg, int(pos * 2 + 1));\n"), std::string::npos)
      << g.text;
   // The image takes the place of the varyings, so neither side may declare them: the input is
   // ruled out here, and the vertex stage's output further down.
   EXPECT_EQ(g.text.find("in vec4 gs_generic0[];"), std::string::npos) << g.text;

   b = NoBuild();
   // The vertex stage stores with the layout the geometry stage loads by: vertex number times 2
   // plus the register. Both stages therefore have to count the same number of registers per
   // vertex.
   b.patchOutputImage = true;
   b.geometryFollows = true;
   BuiltStage v = BuildOnHost(vs, b, VertexHost());
   EXPECT_NE(v.text.find("vec4 O[2];\nlayout(rgba32f) uniform imageBuffer outputImg;\n"),
             std::string::npos)
      << v.text;
   EXPECT_NE(v.text.find("imageStore(outputImg, gl_VertexID * 2 + 1, "), std::string::npos)
      << v.text;
   EXPECT_EQ(v.text.find("out vec4 gs_generic0;"), std::string::npos) << v.text;
   if (HaveValidator()) {
      EXPECT_EQ(ValidateText(g.text, ".geom"), "");
      EXPECT_EQ(ValidateText(v.text, ".vert"), "");
   }
}

}  // namespace

namespace {

/* The pixel tail by the key's variant flags and the class of render target 0. */
TEST(GLShaderURGOStage, PixelVariantsTestAlphaStippleAndSmoothLines)
{
   const char *program = "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                         "0: MOV OUT[0], IN[0]\n1: RET\n";
   const std::string none;
   // How the alpha test reads the colour depends on the type of the output. Class 0 is a float
   // target; classes 3 and 4 are signed and unsigned integers, whose bits are turned back into a
   // float. For the snorm class 1 before GL 4.4 the output is an ivec4, and the test reads the
   // shader's own O[0] instead.
   struct {
      const char *name;
      // In the stipple row the pixel picks pattern bit int(fract(stippleCoord / stippleFactor) *
      // 16): a coordinate of 1.25 with factor 1 gives 0.25 * 16 = 4, and the pixel is dropped if
      // bit 4 is clear. Smooth wide lines scale the alpha instead of discarding, and for an
      // integer colour that scaling is left out.
      uint16_t flags;
      uint8_t rt0;
      bool gl44;
      std::vector<std::string> present;
      std::vector<std::string> absent;
   } cases[] = {
      {"float target tests alpha as a float", GLVARIANT_ALPHA_TO_COVERAGE, 0, false,
       {"fragColor0 = CONVERTOUTPUT0(O[0]);\nif (!(fragColor0.a >= 0.5)) { discard; }\n}\n"},
       {"BitsToFloat"}},
      {"unsigned target reads alpha as uint bits", GLVARIANT_ALPHA_TO_COVERAGE, 4, false,
       {"out uvec4 fragColor0;\n", "if (!(uintBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n"},
       {}},
      {"signed target reads alpha as int bits", GLVARIANT_ALPHA_TO_COVERAGE, 3, true,
       {"if (!(intBitsToFloat(fragColor0.a) >= 0.5)) { discard; }\n"}, {}},
      {"snorm target before GL 4.4 is integer, its test reads the shader's alpha",
       GLVARIANT_ALPHA_TO_COVERAGE, 1, false,
       {"out ivec4 fragColor0;\n", "if (!(O[0].a >= 0.5)) { discard; }\n"},
       {"BitsToFloat(fragColor0"}},
      {"snorm target from GL 4.4 is float", GLVARIANT_ALPHA_TO_COVERAGE, 2, true,
       {"if (!(fragColor0.a >= 0.5)) { discard; }\n"}, {"BitsToFloat(fragColor0"}},
      {"discard-all wins over the alpha test",
       GLVARIANT_DISCARD_ALL | GLVARIANT_ALPHA_TO_COVERAGE, 0, false,
       {"discard;\n}\n"}, {">= 0.5"}},
      {"no variant, no tail", 0, 0, false, {"fragColor0 = CONVERTOUTPUT0(O[0]);\n}\n"},
       {"discard", "stipple"}},
      {"stipple drops the pattern's gaps at the start of main", GLVARIANT_STIPPLE, 0, false,
       {"uniform int stipplePattern;\nuniform float stippleFactor;\n"
        "noperspective in float stippleCoord;\n",
        "void main(){\nint bit = 1 << int(fract(stippleCoord / stippleFactor) * 16.0);\n"
        "if ((stipplePattern & bit) == 0) {\ndiscard;\n}\n"},
       {"compute_stipple_attenuation", "Vert0"}},
      {"smooth stippled wide lines fade instead",
       GLVARIANT_STIPPLE | GLVARIANT_SMOOTH_LINES | GLVARIANT_WIDE_LINES, 0, false,
       {"float compute_stipple_attenuation() {\n", "#define FRAG_COORD gl_FragCoord.xy\n",
        "in vec2 Vert0, Vert1, Vert2, Vert3;",
        "fragColor0.a *= compute_stipple_attenuation();\n"
        "fragColor0.a *= compute_aa_attenuation();\n}\n"},
       {"int bit = "}},
      {"smooth thin lines are not attenuated by the quad", GLVARIANT_SMOOTH_LINES, 0, false,
       {}, {"compute_aa_attenuation", "stippleCoord"}},
      {"smoothing leaves an integer colour alone",
       GLVARIANT_SMOOTH_LINES | GLVARIANT_WIDE_LINES, 4, false, {"compute_aa_attenuation() {\n"},
       {"fragColor0.a *="}},
   };
   for (const auto &c : cases) {
      BuiltStage ps;
      ps.t = Translate(program);
      ASSERT_TRUE(ps.t.ok);
      glManager.gl44 = c.gl44;
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_FRAG;
      b.shader = &ps.t.shader;
      b.variantFlags = c.flags;
      b.rtClasses[0] = c.rt0;
      ps.text = Take(GLShaderURGO_BuildStage(&b)) + ps.t.decls + ps.t.body;
      for (const std::string &p : c.present) {
         EXPECT_NE(ps.text.find(p), std::string::npos) << c.name << ": " << p << "\n" << ps.text;
      }
      // Searched in the whole stage, translated body included, so a leftover of another variant is
      // found wherever it stands.
      for (const std::string &p : c.absent) {
         EXPECT_EQ(ps.text.find(p), std::string::npos) << c.name << ": " << p << "\n" << ps.text;
      }
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(ps.text, ".frag"), none) << c.name;
      }
   }
}

/* Half-integer pixel centres need no shift; the others take the uniform's. */
TEST(GLShaderURGOStage, HalfIntegerCentresSkipThePixelCentreShift)
{
   const char *program = "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                         "0: MOV OUT[0], IN[0]\n1: RET\n";
   for (uint16_t flags : {uint16_t(0), uint16_t(GLVARIANT_HALF_INTEGER)}) {
      SetHost(HostFlags());
      GLShaderStageBuild b = NoBuild();
      b.variantFlags = flags;
      BuiltStage vs = BuildStage(program, b);
      bool shifted = vs.text.find("position.xy += position.w * PixelCenterAdjustment.xy;\n") !=
                     std::string::npos;
      EXPECT_EQ(shifted, flags == 0) << vs.text;
      // The uniform is declared in both variants; what the flag takes away is the line that
      // applies it.
      EXPECT_NE(vs.text.find("uniform vec2 PixelCenterAdjustment;\n"), std::string::npos);
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(vs.text, ".vert"), std::string()) << flags;
      }
   }
}

/* The generated line shaders are the last stage before the rasterizer too. */
TEST(GLShaderURGOStage, GeneratedLineShadersShiftOnlyWithoutHalfIntegerCentres)
{
   const char *shift = "position.xy += position.w * PixelCenterAdjustment.xy;\n";
   SetHost(HostFlags());
   Translation vs = Translate("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   ASSERT_TRUE(vs.ok);
   // As in the strip test, the record points at the texts kept in decls and body, which have to
   // outlive the loop below.
   GLShader shader = vs.shader;
   std::string decls = vs.decls, body = vs.body;
   shader.declText = decls.data();
   shader.bodyText = body.data();
   glManager.stippleVerticesPerDraw = 16;
   for (bool half : {false, true}) {
      // The line builder takes this choice as a flag bit. The strip builder takes it as a bool
      // with the opposite sense, true meaning that the shift is wanted, hence the !half further
      // down.
      uint32_t centre = half ? GLVARIANT_HALF_INTEGER : 0;
      struct {
         const char *name;
         std::string gs;
      } cases[] = {
         {"wide", std::string()},
         {"wide and stippled", std::string()},
         {"stippled strip", std::string()},
      };
      EmulationStages st = MakeStages(false, "CONSTANT");
      bool wideLine = false;
      cases[0].gs = Take(GLShaderURGO_BuildWideLineGS(&st.vs, &st.pixel, 0x004 | centre,
                                                      &wideLine));
      cases[1].gs = Take(GLShaderURGO_BuildWideLineGS(&st.vs, &st.pixel, 0x006 | centre,
                                                      &wideLine));
      cases[2].gs = Take(GLShaderURGO_BuildStippleStripGS(&shader, !half, &wideLine));
      for (const auto &c : cases) {
         SCOPED_TRACE(std::string(c.name) + (half ? ", half-integer centres" : ""));
         // Just the shift depends on the flag; the coordinate adjustment checked next is expected
         // with and without it.
         EXPECT_EQ(c.gs.find(shift) != std::string::npos, !half) << c.gs;
         EXPECT_NE(c.gs.find("xform_adjust_coordinate_system("), std::string::npos);
         if (HaveValidator()) {
            EXPECT_EQ(ValidateText(c.gs, ".geom"), "");
         }
      }
   }
}

}  // namespace

namespace {

/* Captured pieces of a generic output are declared, copied and read one by one. */
TEST(GLShaderURGOStage, StreamOutputSplitsCapturedGenericsOnBothSides)
{
   SetHost(HostFlags());
   // The first element captures .xy of output declaration 1, the second the whole of declaration
   // 0. That makes 2 + 4 floats, the 24 bytes given as the stride of buffer 0.
   GLStreamOutElement elements[2] = {{0, 1, 0x3, {}, 0}, {0, 0, 0xF, {}, 0}};
   uint32_t strides[4] = {24, 0, 0, 0};
   GLStreamOut *so = GLStreamOut_Define(2, 4, 0, strides, elements);
   ASSERT_NE(so, nullptr);
   const char *psProgram = "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                           "0: MOV OUT[0], IN[0]\n1: RET\n";
   GLShaderStageBuild b = NoBuild();
   // Built just for its usage, from which the vertex stage takes the interpolation. The pixel
   // stage that is linked is ps, built once the vertex outputs are known.
   BuiltStage ps0 = BuildStage(psProgram, b);
   b = NoBuild();
   b.pixel = &ps0.t.shader.usage;
   b.streamOut = so;
   BuiltStage vs = BuildStage("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "DCL OUT[1], GENERIC[0]\n"
                              "0: MOV OUT[0], IN[0]\n1: MOV OUT[1], IN[0].yxwz\n2: RET\n",
                              b);
   b = NoBuild();
   b.previous = &vs.t.shader.usage;
   // The pixel stage gets the same stream output, since it has to split its input at the same
   // components, or the names of the two stages would not meet at the link.
   b.streamOut = so;
   BuiltStage ps = BuildStage(psProgram, b);
   // GL transform feedback captures whole variables by name, so a captured part needs a variable
   // of its own. Capturing .xy (0x3) leaves .zw (0xC) as the second piece, each a vec2.
   for (const char *piece : {"smooth out vec2 fs_generic0_xy;\n", "smooth out vec2 fs_generic0_zw;\n",
                             "out vec4 streamoutPosition;\n",
                             "streamoutPosition = position;\n", "fs_generic0_xy = "}) {
      EXPECT_NE(vs.text.find(piece), std::string::npos) << piece << "\n" << vs.text;
   }
   EXPECT_EQ(vs.text.find("out vec4 fs_generic0;"), std::string::npos) << vs.text;
   for (const char *piece : {"smooth in vec2 fs_generic0_xy;\n", "smooth in vec2 fs_generic0_zw;\n",
                             "V[0].xy = fs_generic0_xy;\n", "V[0].zw = fs_generic0_zw;\n"}) {
      EXPECT_NE(ps.text.find(piece), std::string::npos) << piece << "\n" << ps.text;
   }

   /* The feedback list names the same variables. */
   struct {
      uint32_t decl;
      uint32_t mask;
      bool perStream;
      const char *name;
      uint32_t count;
   } names[] = {
      {1, 0x3, false, "fs_generic0_xy", 2},
      {1, 0x8, false, "fs_generic0_w", 1},
      {1, 0xF, false, "fs_generic0", 4},
      {0, 0xF, false, "streamoutPosition", 4},
      {0, 0x5, true, "streamoutPosition_xz_s2", 2},
   };
   // The name's ending lists the masked components, so 0x3 gives _xy and 0x8 gives _w, while a
   // full mask adds nothing. With perStream the stream number follows, _s2 for the 2 passed here.
   // count is the number of components captured, 2 for the mask 0x5.
   for (const auto &n : names) {
      char buf[64];
      uint32_t count = 0;
      ASSERT_TRUE(GLShaderURGO_StreamOutVaryingName(&vs.t.shader.usage.outputs[n.decl], n.mask,
                                                    URGO_STAGE_VERT, buf, sizeof buf,
                                                    n.perStream, 2, &count));
      EXPECT_STREQ(buf, n.name);
      EXPECT_EQ(count, n.count) << n.name;
   }
   // Released after the last build, because the build records hold a pointer to it.
   GLStreamOut_Release(so);
   if (HaveValidator()) {
      EXPECT_EQ(ValidateLinked(vs.text, ps.text), "");
   }
}

}  // namespace

namespace {

/* The name tables as the host sets them up: layer and viewport by extension. */
TEST(GLShaderURGOStage, SemanticTablesFollowTheLayerExtension)
{
   const char *gs = "GEOM\nPROPERTY GS_INPUT_PRIMITIVE TRIANGLE\n"
                    "PROPERTY GS_OUTPUT_PRIMITIVE TRIANGLE_STRIP, STREAM_0\n"
                    "PROPERTY GS_MAX_OUTPUT_VERTICES 3\nDCL IN[][3][0], POSITION\n"
                    "DCL OUT[0], POSITION\nDCL OUT[1].x, LAYER\nDCL TEMP[0]\n"
                    "0: MOV OUT[0], IN[1][0]\n1: MOV OUT[1].x, TEMP[0].xxxx\n"
                    "2: EMIT_STREAM STREAM[0]\n3: RET\n";
   // Without the extension the pixel stage cannot read gl_Layer, so the geometry stage writes the
   // value to fs_layer0 and sets the built-in from that. With it the built-in serves both purposes
   // and the varying goes away.
   for (bool ext : {false, true}) {
      SetHost(HostFlags());
      keshExt_GL_ARB_fragment_layer_viewport.present = ext;
      GLShaderURGO_InitSemanticTables();
      Translation t = Translate(gs);
      keshExt_GL_ARB_fragment_layer_viewport.present = ext;
      ASSERT_TRUE(t.ok);
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_GEOM;
      b.shader = &t.shader;
      std::string text = Take(GLShaderURGO_BuildStage(&b)) + t.decls + t.body;
      EXPECT_EQ(text.find("out int fs_layer0;\n") != std::string::npos, !ext) << text;
      EXPECT_NE(text.find(ext ? "gl_Layer = floatBitsToInt(O[1].x);\\\n"
                              : "gl_Layer = fs_layer0;\\\n"),
                std::string::npos)
         << text;
      // The pixel stage's table has to make the same choice as the geometry stage, or its input
      // would name something that is not written.
      EXPECT_STREQ(GLShaderURGO_PixelInputTable()[17].name, ext ? "gl_Layer" : "fs_layer");
      EXPECT_EQ(GLShaderURGO_PixelInputTable()[15].builtin, ext ? 1 : 0);
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(text, ".geom"), std::string()) << ext;
      }
   }
   // These names are the same with and without the extension. vertexID is no GL built-in but the
   // variable that the stage computes for the draw kind. An unused entry has a null name.
   EXPECT_STREQ(g_VS_InputSemantics[URGO_SEM_INSTANCEID].name, "gl_InstanceID");
   EXPECT_STREQ(g_VS_InputSemantics[URGO_SEM_VERTEXID].name, "vertexID");
   EXPECT_EQ(g_VS_InputSemantics[20].name, nullptr);
   // Pins the table at 33 entries of 16 bytes each, so an added semantic or a larger entry is
   // noticed here.
   EXPECT_EQ(sizeof g_VS_InputSemantics, 33u * 16);
   keshExt_GL_ARB_fragment_layer_viewport.present = 0;
   GLShaderURGO_InitSemanticTables();
}

}  // namespace

namespace {

/*
 * Older NVIDIA drivers: a tessellation stage with 31 output registers
 * under stream output declares O[] with 31 entries (logged once per stage
 * kind), and hull or domain inputs of more than 15 control points are
 * copied in a loop.
 */
TEST(GLShaderURGOHull, NvidiaWorkaroundsShrinkOutputsAndLoopOverControlPoints)
{
   // Both programs reach output register 30 and so have 31 registers. The hull counts them for
   // each of its 3 control points, 3 * 31 = 93, and the domain counts them once. For the domain
   // the reduced size therefore equals the normal one, and only the log shows that the workaround
   // was taken.
   std::string hs = "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
                    "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nDCL INPUT_CONTROL_POINT[3][0]\n"
                    "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[30], GENERIC[30]\n"
                    "0: MOV OUT[30], INPUT_CONTROL_POINT[0][0]\n1: RET\n";
   std::string ds = "DOMA\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n";
   for (int r = 0; r < 31; r++) {
      ds += "DCL INPUT_CONTROL_POINT[3][" + std::to_string(r) + "]\n";
   }
   ds += "DCL OUT[0], POSITION\nDCL OUT[30], GENERIC[30]\n"
         "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: MOV OUT[30], INPUT_CONTROL_POINT[1][30]\n"
         "2: RET\n";
   // A zeroed record is enough: what matters here is that a stream output is present, not what it
   // captures.
   GLStreamOut so;
   memset(&so, 0, sizeof so);
   struct {
      const char *name;
      bool nvidia;
      int32_t driver;
      bool streamOut;
      bool shrunk;
   } cases[] = {
      {"NVIDIA 417 with stream output", true, 417, true, true},
      {"NVIDIA 418", true, 418, true, false},
      {"no stream output", true, 417, false, false},
      {"another vendor", false, 417, true, false},
   };
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   for (const auto &c : cases) {
      for (const std::string *program : {&hs, &ds}) {
         Translation t = Translate(*program);
         ASSERT_TRUE(t.ok) << c.name;
         // The vendor flag is in glManager and vanishes with the next Translate. The driver
         // version is in keshGL, which SetHost does not touch, so it is put back by hand at the
         // end of each round.
         glManager.isNVIDIA = c.nvidia;
         keshGL.driverMajor = c.driver;
         GLShaderStageBuild b = NoBuild();
         b.stage = t.shader.stage;
         b.shader = &t.shader;
         b.domainControlPoints = 3;
         b.streamOut = c.streamOut ? &so : nullptr;
         std::string text = Take(GLShaderURGO_BuildStage(&b));
         bool hull = t.shader.stage == URGO_STAGE_HULL;
         /* The hull's O[] holds every output control point's registers; the domain's its own. */
         const char *full = hull ? "vec4 O[93];\n" : "vec4 O[31];\n";
         EXPECT_NE(text.find(c.shrunk ? "vec4 O[31];\n" : full), std::string::npos)
            << c.name << "\n" << text;
         keshGL.driverMajor = 0;
      }
   }
   const std::string line = "GLShaderURGOhasNvidiaTessAttribBug - Reducing the size of O[] due "
                            "to a segfault Nvidia bug in HS shaders.";
   // The two lines come from one row, the NVIDIA 417 case with stream output, first for the hull
   // and then for the domain. A third would mean that a stage kind reports more than once.
   std::string all = log->Text();
   size_t first = all.find(line);
   ASSERT_NE(first, std::string::npos) << all;
   size_t second = all.find(line, first + 1);
   ASSERT_NE(second, std::string::npos) << "one line for the domain stage\n" << all;
   EXPECT_EQ(all.find(line, second + 1), std::string::npos) << "once per stage kind\n" << all;

   /* Sixteen control points: unrolled copies, or one loop on NVIDIA. */
   const char *domain16 = "DOMA\nPROPERTY INPUT_CONTROL_POINT_COUNT 16\nPROPERTY TESS_DOMAIN QUAD\n"
                          "DCL INPUT_CONTROL_POINT[16][0]\nDCL INPUT_CONTROL_POINT[16][1].xy\n"
                          "DCL OUT[0], POSITION\n0: MOV OUT[0], INPUT_CONTROL_POINT[15][0]\n"
                          "1: ADD OUT[0].xy, OUT[0].xyyy, INPUT_CONTROL_POINT[3][1].xyyy\n2: RET\n";
   // There are two registers per control point, so register 1 of point vIndex is V[vIndex * 2 +
   // 1]. The unrolled form spells out point 15, which is why [15] tells the two forms apart.
   for (bool nvidia : {false, true}) {
      Translation t = Translate(domain16);
      ASSERT_TRUE(t.ok);
      glManager.isNVIDIA = nvidia;
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_DOMA;
      b.shader = &t.shader;
      b.domainControlPoints = 16;
      std::string text = Take(GLShaderURGO_BuildStage(&b));
      bool loop = text.find("for (int vIndex=0; vIndex < 16; vIndex++) {\n"
                            "V[vIndex * 2 + 1].xy = ") != std::string::npos;
      EXPECT_EQ(loop, nvidia) << text;
      EXPECT_EQ(text.find("[15];\n") != std::string::npos, !nvidia) << text;
      if (HaveValidator()) {
         EXPECT_EQ(ValidateText(text + t.decls + t.body, ".tese"), "") << nvidia;
      }
   }
}

/* Patch constants from 30 up go as per-vertex arrays on both sides, logged once. */
TEST(GLShaderURGOHull, PatchConstant31IsSeparatedIntoVaryings)
{
   // Registers 0 to 29 stay in patch_const[30]. Register 31 lies past them and becomes
   // patch_const_varying1 (31 - 30), and patch_const_varying0 is declared for register 30 although
   // nothing writes it.
   const char *hs = "HULL\nSECTION HS_DECLS\nPROPERTY OUTPUT_CONTROL_POINT_COUNT 3\n"
                    "SECTION HS_FORK_PHASE\nPROPERTY HS_FORK_INSTANCE_COUNT 1\n"
                    "DCL TEMPX[0][0..1]\n"
                    "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
                    "DCL OUT[31], GENERIC[0]\n"
                    "0: MOV OUT[31], TEMPX[0][0]\n1: MOV OUT[0].x, TEMPX[0][1].x\n"
                    "2: RET\n";
   nvltest::LogLines *log = nvltest::LogLines::Shared();
   const std::string line =
      "EmitDeclarations - found patch constant index >= 30, separating into varying output";
   for (int round = 0; round < 2; round++) {
      Translation t = Translate(hs);
      ASSERT_TRUE(t.ok);
      GLShaderStageBuild b = NoBuild();
      b.stage = URGO_STAGE_HULL;
      b.shader = &t.shader;
      std::string text = Take(GLShaderURGO_BuildStage(&b));
      EXPECT_NE(text.find("out vec4 patch_const_varying0[];\nout vec4 patch_const_varying1[];\n"
                          "patch out vec4 patch_const[30];\n"),
                std::string::npos)
         << text;
      EXPECT_EQ(text.find("patch_const_varying2"), std::string::npos) << text;
      if (HaveValidator() && round == 0) {
         EXPECT_EQ(Validate(t, URGO_STAGE_HULL), "");
      }
   }
   /* Once per process, for both rounds: no other test here separates patch constants. */
   std::string all = log->Text();
   size_t first = all.find(line);
   EXPECT_NE(first, std::string::npos) << all;
   EXPECT_EQ(all.find(line, first + 1), std::string::npos);
}

}  // namespace

namespace {

/* A stage's whole text with the host flags already set (Translate would reset them). */
std::string
StageWithHost(const char *program, uint32_t stage, Translation *t)
{
   // For tests that need glManager fields beyond HostFlags during the translation itself. If the
   // text does not parse, t is left as it was and the result is empty.
   uint32_t *w = UrgoText_Parse(program, nullptr, nullptr);
   EXPECT_NE(w, nullptr) << program;
   if (w == nullptr) {
      return std::string();
   }
   *t = TranslateWords(w, stage);
   UrgoProgram_Free(w);
   EXPECT_TRUE(t->ok) << program;
   GLShaderStageBuild b = NoBuild();
   b.stage = stage;
   b.shader = &t->shader;
   return Take(GLShaderURGO_BuildStage(&b)) + t->decls + t->body;
}

TEST(GLShaderURGOStage, IndexedConstantBuffersAreCombinedAndBoundsChecked)
{
   // The inner arrays of an array of arrays share one size, so both blocks are declared with the 6
   // entries of the larger buffer and gathered in vc[2][6]. With bounds checks, an index at or
   // past cnt_vc_0 gives zero: if the count is 4, index 3 is read and index 4 yields vec4(0).
   struct {
      const char *name;
      const char *program;
      bool boundsChecks;
      std::vector<std::string> present;
   } cases[] = {
      {"a buffer slot from a register reads the combined array",
       "VERT\nDCL OUT[0], POSITION\nDCL CB[0][0..3]\nDCL CB[1][0..5]\nDCL TEMP[0..1]\n"
       "0: MOV OUT[0], CB[TEMP[1].x][2]\n1: RET\n",
       false,
       {"layout (std140) uniform vs_cb_0 { vec4 vc_0[6]; };\n",
        "layout (std140) uniform vs_cb_1 { vec4 vc_1[6]; };\n",
        "vec4 vc[2][6] = vec4[2][6](vc_0, vc_1);\n"}},
      {"an offset from a register is bounds-checked by the buffer's size",
       "VERT\nDCL OUT[0], POSITION\nDCL CB[0][0..3]\nDCL TEMP[0..1]\n"
       "0: MOV OUT[0], CB[0][TEMP[1].x]\n1: RET\n",
       true,
       {"layout (std140) uniform vs_cb_0 { vec4 vc_0[4]; };\n",
        "uniform uint cnt_vc_0;\nvec4 ldbounded_vc_0(uint u){return u<cnt_vc_0?vc_0[u]:vec4(0);}\n",
        "ldbounded_vc_0("}},
   };
   for (const auto &c : cases) {
      SetHost(HostFlags());
      // Both settings have to follow SetHost, which clears the second of them; StageWithHost then
      // keeps them through the translation and the stage build.
      keshExt_GL_ARB_arrays_of_arrays.present = 1;
      glManager.constantBufferBoundsChecks = c.boundsChecks;
      Translation t;
      std::string text = StageWithHost(c.program, URGO_STAGE_VERT, &t);
      for (const std::string &p : c.present) {
         EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
      }
      if (HaveValidator()) {
         /* Arrays of arrays are core from 4.30 on; glslang refuses them through the extension. */
         std::string v450 = text;
         v450.replace(0, v450.find('\n'), "#version 450");
         EXPECT_EQ(ValidateText(v450, ".vert"), std::string()) << c.name;
      }
      keshExt_GL_ARB_arrays_of_arrays.present = 0;
   }
}

}  // namespace

namespace {

/* Size, level, sample and counter queries have their helpers declared after main(). */
TEST(GLShaderURGOStage, QueriesAndCountersAreDeclared)
{
   // The red and blue swap exchanges bytes 0 and 2 of a packed word. For 0xAABBCCDD the two shifts
   // and the first mask give 0x00DD00BB, the bytes kept are 0xAA00CC00, and together they make
   // 0xAADDCCBB. The operation undoes itself, so loads and stores share one formula. A float view
   // does the same on the bits of the float.
   struct {
      const char *name;
      const char *program;
      // Decides whether the level count is asked of the texture with textureQueryLevels or comes
      // in through a uniform.
      bool queryLevels;
      std::vector<std::string> present;
      uint8_t format = 37;   /* of the view bound at UAV 0; 37 is R32_UINT */
   } cases[] = {
      {"resinfo of a 2D texture with level queries",
       "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 2D, FLOAT\nDCL TEMP[0]\n"
       "0: RESINFO OUT[0], TEMP[0].x, RES[0]\n1: RET\n",
       true, {"#define QuerySamplerInfo0(LEVEL) ivec4(textureSize(S0, LEVEL), 0, "
              "textureQueryLevels(S0))\n"}},
      {"resinfo of a 3D texture counts levels in a uniform without the extension",
       "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 3D, FLOAT\nDCL TEMP[0]\n"
       "0: RESINFO OUT[0], TEMP[0].x, RES[0]\n1: RET\n",
       false, {"uniform int num1Levels0;\n",
               "#define QuerySamplerInfo0(LEVEL) ivec4(textureSize(S0, LEVEL), num1Levels0)\n"}},
      {"sample positions of the render target",
       "FRAG\nDCL OUT[0], COLOR\nDCL TEMP[0]\n0: SAMPLE_POS OUT[0], RASTERIZER[0], TEMP[0].x\n"
       "1: RET\n",
       true, {"uniform uint numRTSamples;\nuniform bool samplePatternRT;\nvoid shader_fn();\n",
              "const vec2 sample_pos[32] = vec2[32](\n",
              "vec4 SAMPLE_POS(uint numSamples, bool pattern, int sampleIndex) {\n"}},
      {"sample count of a multisampled texture",
       "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 2DMS, FLOAT\n"
       "0: SAMPLE_INFO OUT[0], RES[0]\n1: RET\n",
       true, {"uniform uint num1Samples0;\nuniform bool samplePattern1_0;\n"}},
      {"a counter and an image size",
       "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], STRUCTURED, 16\nDCL TEMP[0]\n"
       "0: IMM_ATOMIC_ALLOC TEMP[0].x, UAV[0]\n1: BUFINFO TEMP[0], UAV[0]\n2: RET\n",
       true, {"layout(binding = 0) uniform atomic_uint U0_counter;\n",
              "#define QueryImageInfo0() ivec4(imageSize(U0), 0, 0, 1)\n"}},
      {"typed loads and stores of a 2D UAV go through its conversions",
       "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], TYPED, 2D, UINT\nDCL TEMP[0]\n"
       "IMM INT32 {1, 2, 0, 0}\n0: LD_UAV_TYPED TEMP[0], IMM[0].xyyy, UAV[0]\n"
       "1: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yxxx, TEMP[0]\n2: RET\n",
       true, {"uvec4 CL_u0(uvec4 v) {\nreturn v;\n}\n", "uvec4 CS_u0(uvec4 v) {\nreturn v;\n}\n"}},
      {"a uint view of four 8-bit channels swaps red and blue both ways",
       "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], TYPED, 2D, UINT\nDCL TEMP[0]\n"
       "IMM INT32 {1, 2, 0, 0}\n0: LD_UAV_TYPED TEMP[0], IMM[0].xyyy, UAV[0]\n"
       "1: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yxxx, TEMP[0]\n2: RET\n",
       true, {"uvec4 CL_u0(uvec4 v) {\nv.r = ((v.r>>16u | v.r<<16u) & 0x00ff00ffu) | "
              "(v.r & 0xff00ff00u);\nreturn v;\n}\n",
              "uvec4 CS_u0(uvec4 v) {\nv.r = ((v.r>>16u | v.r<<16u) & 0x00ff00ffu) | "
              "(v.r & 0xff00ff00u);\nreturn v;\n}\n"}, 40},
      {"a float view of four 8-bit channels swaps them through their bits",
       "COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\nDCL UAV[0], TYPED, 2D, FLOAT\nDCL TEMP[0]\n"
       "IMM INT32 {1, 2, 0, 0}\n0: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].yxxx, IMM[0]\n1: RET\n",
       true, {"vec4 CS_u0(vec4 v) {\nv.r = uintBitsToFloat(((floatBitsToUint(v.r)>>16u | "
              "floatBitsToUint(v.r)<<16u) & 0x00ff00ffu) | (floatBitsToUint(v.r) & "
              "0xff00ff00u));\nreturn v;\n}\n"}, 41},
   };
   for (const auto &c : cases) {
      SetHost(HostFlags());
      // SetHost has just turned this extension on, so the row's own choice has to come after it.
      keshExt_GL_ARB_texture_query_levels.present = c.queryLevels;
      Translation t;
      uint32_t *w = UrgoText_Parse(c.program, nullptr, nullptr);
      ASSERT_NE(w, nullptr) << c.program;
      t = TranslateWords(w, StageOf(w));
      uint32_t stage = StageOf(w);
      UrgoProgram_Free(w);
      ASSERT_TRUE(t.ok) << c.name;
      uint8_t formats[64] = {};
      formats[0] = c.format;
      GLShaderStageBuild b = NoBuild();
      b.stage = stage;
      b.shader = &t.shader;
      b.uavFormats = formats;
      // This one stage is the whole program, so its own UAVs form the mask that the bindings are
      // counted from.
      b.programUAVMask = t.shader.scan.referencedUAVs;
      char *front = GLShaderURGO_BuildStage(&b);
      ASSERT_NE(front, nullptr) << c.name;
      std::string text = Take(front) + t.decls + t.body;
      for (const std::string &p : c.present) {
         EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
      }
      if (HaveValidator()) {
         std::string v = text;
         /* textureQueryLevels and compute stages need 4.50 in glslang, whatever the extensions. */
         if (stage == URGO_STAGE_COMP || c.queryLevels) {
            v.replace(0, v.find('\n'), "#version 450");
         }
         EXPECT_EQ(ValidateText(v, stage == URGO_STAGE_COMP ? ".comp" : ".frag"), std::string())
            << c.name;
      }
   }
   // Leaves the extension on, as SetHost does, whatever the last row chose.
   keshExt_GL_ARB_texture_query_levels.present = 1;
}

}  // namespace
