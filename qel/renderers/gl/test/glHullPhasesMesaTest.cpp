/*
 * Hull shaders with a control-point phase on llvmpipe under Xvfb: the
 * control-point phase's outputs reach the domain stage, and the
 * patch-constant phases read every control point's outputs (after the
 * barrier) to compute the tessellation factors. Each assembled stage also
 * passes glslangValidator.
 */
#include "glStageFixture.h"

#include <string>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "shaderParseSM4.h"
#include "shaderTransSM4.h"
#include "sm4TessPrograms.h"
#include "testSupport.h"
#include "triangleCoverage.h"
#include "urgoEmit.h"

namespace nvltest {
namespace {

/*
 * The vertex stage writes green. The control-point phase adds red to it
 * (yellow) and writes, in register 1, the factor uniform times its own
 * control-point id. A fork and a join phase set the factors from
 * control point 1's register 1: the uniform itself. Control point 0 holds
 * 0 there, which would cull the patch, and each invocation's own O holds
 * a different value, so only the point the phases name gives the count.
 * The factor may also be written by a subroutine of the control-point phase.
 */
std::string
HullProgram(const char *factorDecl, bool viaSubroutine)
{
   const char *factor = viaSubroutine ? "2: CAL :11\n" : "2: MUL OUT[1], TEMP[0], CONST[0].xxxx\n";
   const char *subroutine =
      viaSubroutine ? "11: BGNSUB IMM[1].x\n12: MUL OUT[1], TEMP[0], CONST[0].xxxx\n13: ENDSUB\n"
                    : "";
   return std::string(
             "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
             "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
             "PROPERTY TESS_PARTITIONING INTEGER\nPROPERTY TESS_OUTPUT_PRIMITIVE POINT\n"
             "DCL INPUT_CONTROL_POINT[3][0]\nDCL CONST[0]\n"
             "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], GENERIC[0]\nDCL OUT[1]") +
          factorDecl +
          "\nDCL OUTPUT_CONTROL_POINT_ID[0]\nDCL TEMP[0]\nIMM FLT32 {1, 0, 0, 0}\n"
          "IMM INT32 {11, 0, 0, 0}\n0: ADD OUT[0], INPUT_CONTROL_POINT[0][0], IMM[0]\n"
          "1: I2F TEMP[0], OUTPUT_CONTROL_POINT_ID[0].xxxx\n" +
          factor + "3: RET\n"
          "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
          "DCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[1]\n"
          "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[2]\n"
          "4: MOV OUT[0].x, OUTPUT_CONTROL_POINT[1][1].xxxx\n"
          "5: MOV OUT[1].x, OUTPUT_CONTROL_POINT[1][1].xxxx\n"
          "6: MOV OUT[2].x, OUTPUT_CONTROL_POINT[1][1].xxxx\n7: RET\n"
          "SECTION HS_JOIN_PHASE\nDCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR[3]\n"
          "8: MOV OUT[3].x, OUTPUT_CONTROL_POINT[1][1].xxxx\n9: RET\n10: END\n" + subroutine;
}

class GLHullPhasesMesa : public GLStageFixture {};

TEST_F(GLHullPhasesMesa, PatchConstantPhasesReadTheControlPointPhasesOutputs)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   /* How the factor register is declared decides the array the phases read it from. */
   struct {
      const char *name;
      const char *factorDecl;
      bool viaSubroutine;
   } declarations[] = {
      {"a generic varying named after its register", ", GENERIC[1]", false},
      {"no semantic (an array of its own)", "", false},
      {"a generic of another index (an array of its own)", ", GENERIC[5]", false},
      {"one component (a float varying)", ".x, GENERIC[1]", false},
      {"written by a subroutine the control-point phase calls", ", GENERIC[1]", true},
   };
   /* Points of an integer triangle in point mode, one pixel each. */
   struct {
      float factor;
      int points;
   } factors[] = {{0, 0}, {1, 3}, {2, 7}};
   for (const auto &d : declarations) {
      SCOPED_TRACE(d.name);
      GLTestStage vs, hs, ds, ps;
      GLTest_TranslateStage(&vs,
                            "VERT\nDCL OUT[0], GENERIC[0]\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n"
                            "1: RET\n");
      GLTest_TranslateStage(&hs, HullProgram(d.factorDecl, d.viaSubroutine));
      GLTest_TranslateStage(
         &ds, "DOMA\nDCL INPUT_DOMAIN_POINT[0].xyz\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
              "PROPERTY TESS_DOMAIN TRI\nDCL INPUT_CONTROL_POINT[3][0]\n"
              "DCL CONST[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
              "0: MAD OUT[0], INPUT_DOMAIN_POINT[0].xyzz, CONST[1], CONST[0]\n"
              "1: MOV OUT[1], INPUT_CONTROL_POINT[2][0]\n2: RET\n");
      GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                                 "0: MOV OUT[0], IN[0]\n1: RET\n");
      ASSERT_FALSE(HasFatalFailure());
      GLTestTessellationTexts t;
      GLuint prog = GLTest_BuildTessellation(&vs, &hs, &ds, &ps, false, &t);
      ASSERT_FALSE(HasFatalFailure());
      const std::string &hsText = t.hs, &dsText = t.ds;
      EXPECT_EQ(GLTest_ValidateStage(hsText, ".tesc"), "") << hsText;
      EXPECT_EQ(GLTest_ValidateStage(dsText, ".tese"), "") << dsText;
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 1, 0, 1);
      /* Corners, edge midpoints and centre land on distinct pixel centres. */
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "DC[0]"), -0.4375f, -0.4375f, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "DC[1]"), 1, 1, 0, 0);
      kesh_glPatchParameteri(GL_PATCH_VERTICES, 3);
      for (const auto &f : factors) {
         kesh_glClear(GL_COLOR_BUFFER_BIT);
         kesh_glUniform4f(kesh_glGetUniformLocation(prog, "HC[0]"), f.factor, 0, 0, 0);
         kesh_glDrawArrays(GL_PATCHES, 0, 3);
         GLTestColourCount drawn = GLTest_CountColour(*target, 0xFFFF00FFu);
         int yellow = drawn.matching, other = drawn.other;
         EXPECT_EQ(yellow, f.points) << "factor " << f.factor << "\n" << hsText;
         EXPECT_EQ(other, 0) << "factor " << f.factor;
      }
      GLTest_DropProgram(prog, rectProgram);
   }
}

/* A guest SM4/5 program translated to URGO and on to GLSL, into s. */
void
TranslateGuestStage(GLTestStage *s, const Words &guest)
{
   SM4Program program;
   ASSERT_TRUE(ShaderParseSM4_ParseProgram(guest.data(), (uint32_t)guest.size() * 4, &program));
   Shim3DCaps caps;
   memset(&caps, 0, sizeof caps);
   caps.nativeFrontFace = true;
   UrgoEmitContext *ctx = UrgoEmit_Create(program.programType);
   bool ok = ShaderTransSM4_Translate(&program, &caps, ctx);
   if (ok) {
      UrgoProgramInfo info;
      UrgoEmit_Finish(ctx, &info, NULL);
      memset(&s->shader, 0, sizeof s->shader);
      ok = GLShader_TranslateURGO(&s->shader, info.words[1] & 0xF, info.words, nullptr);
      UrgoProgram_Free(info.words);
      StateRef_Free(&info.stateRefs);
   }
   UrgoEmit_Destroy(ctx);
   ShaderParseSM4_FreeProgram(&program);
   ASSERT_TRUE(ok);
}

/*
 * The hull and domain pair in fxc's forms (v[vOutputControlPointID][0],
 * o[vForkInstanceID], vicp[r0.x + k][0]) draws its patch as the triangle
 * it is: exactly the pixels whose centres lie inside, in a 4 x 4 corner of
 * the target, as the SPIR-V translation of the same pair does on lavapipe
 * (urgo2spirvDrawTest).
 */
TEST_F(GLHullPhasesMesa, CompilerFormsDrawThePatchAsItsTriangle)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   const float corners[3][2] = {{-0.875f, 0.0f}, {0.875f, -0.8125f}, {0.875f, 0.8125f}};
   const Triangle inPixels = {{0.25f, 3.75f, 3.75f}, {2.0f, 0.375f, 3.625f}};
   uint32_t onEdge = 0;
   ASSERT_EQ(CoveredPixelCentres(inPixels, 4, 4, &onEdge), 8u);
   ASSERT_EQ(onEdge, 0u);
   Words hull, domain;
   TessDrawPair(&hull, &domain);
   GLTestStage vs, hs, ds, ps;
   GLTest_TranslateStage(&vs, TessDrawVertexText(corners));
   TranslateGuestStage(&hs, hull);
   TranslateGuestStage(&ds, domain);
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n"
                              "0: MOV OUT[0], IMM[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTestTessellationTexts t;
   /* The domain stage takes its primitive and spacing from the hull, as the renderer's does. */
   GLuint prog = GLTest_BuildTessellation(&vs, &hs, &ds, &ps, true, &t);
   ASSERT_FALSE(HasFatalFailure());
   GLState_UseProgram(prog);
   kesh_glPatchParameteri(GL_PATCH_VERTICES, 3);
   kesh_glViewport(0, 0, 4, 4);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   kesh_glDrawArrays(GL_PATCHES, 0, 3);
   kesh_glViewport(0, 0, target->w, target->h);
   for (int y = 0; y < target->h; y++) {
      for (int x = 0; x < target->w; x++) {
         bool inside = x < 4 && y < 4 && PixelCentreInside(inPixels, (uint32_t)x, (uint32_t)y);
         EXPECT_EQ(target->Pixel(x, y), inside ? 0x00FF00FFu : 0u)
            << x << "," << y << "\n" << t.hs << "\n----\n" << t.ds;
      }
   }
   GLTest_DropProgram(prog, rectProgram);
}

const char kHullDecls[] =
   "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
   "PROPERTY TESS_PARTITIONING INTEGER\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
   "DCL INPUT_CONTROL_POINT[3][0]\n";

/* Control-point outputs of every kind, and the ways the other phases read them. */
TEST_F(GLHullPhasesMesa, ControlPointOutputsOfEveryKindCompile)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   if (!HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   struct {
      const char *name;
      const char *phases;
   } cases[] = {
      {"a fork instance picks the control point",
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], GENERIC[0]\n"
       "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: RET\n"
       "SECTION HS_FORK_PHASE\nPROPERTY HS_FORK_INSTANCE_COUNT 3\nDCL INPUT_FORK_INSTANCE_ID[0]\n"
       "DCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\nDCL TEMP[0..1]\n"
       "2: MOV TEMP[0], INPUT_FORK_INSTANCE_ID[0].xxxx\n"
       "3: MOV TEMP[1], OUTPUT_CONTROL_POINT[TEMP[0].x][0]\n4: MOV OUT[0].x, TEMP[1].y\n"
       "5: RET\n6: END\n"},
      {"a position read back",
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], POSITION\n"
       "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: RET\n"
       "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
       "2: MOV OUT[0].x, OUTPUT_CONTROL_POINT[2][0].wwww\n3: RET\n4: END\n"},
      {"colour, normal, point size and clip distance",
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], COLOR\nDCL OUT[1], NORMAL\n"
       "DCL OUT[2].x, PSIZE\nDCL OUT[3].xy, CLIP_DISTANCE\n"
       "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: MOV OUT[1], INPUT_CONTROL_POINT[1][0]\n"
       "2: MOV OUT[2].x, INPUT_CONTROL_POINT[0][0].xxxx\n"
       "3: MOV OUT[3].xy, INPUT_CONTROL_POINT[0][0]\n4: RET\n"
       "SECTION HS_JOIN_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\nDCL TEMP[0]\n"
       "5: ADD TEMP[0], OUTPUT_CONTROL_POINT[0][1], OUTPUT_CONTROL_POINT[1][2].xxxx\n"
       "6: ADD OUT[0].x, TEMP[0].x, OUTPUT_CONTROL_POINT[2][3].yyyy\n7: RET\n8: END\n"},
      {"a factor in a register past the patch array",
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], GENERIC[0]\n"
       "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: RET\n"
       "SECTION HS_FORK_PHASE\nDCL OUT[30].x, FINAL_TRI_INSIDE_TESSFACTOR\n"
       "2: MOV OUT[30].x, OUTPUT_CONTROL_POINT[1][0].xxxx\n3: RET\n4: END\n"},
      {"outputs written in a subroutine of the control-point phase",
       "SECTION HS_CONTROL_POINT_PHASE\nDCL OUT[0], GENERIC[0]\nIMM INT32 {4, 0, 0, 0}\n"
       "0: CAL :4\n1: RET\n"
       "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
       "2: MOV OUT[0].x, OUTPUT_CONTROL_POINT[1][0].zzzz\n3: RET\n"
       "4: BGNSUB IMM[0].x\n5: MOV OUT[0], INPUT_CONTROL_POINT[1][0]\n6: ENDSUB\n7: END\n"},
   };
   for (const auto &c : cases) {
      GLTestStage hs;
      GLTest_TranslateStage(&hs, std::string(kHullDecls) + c.phases);
      ASSERT_FALSE(HasFatalFailure()) << c.name;
      GLShaderStageBuild b;
      memset(&b, 0, sizeof b);
      b.stage = URGO_STAGE_HULL;
      b.shader = &hs.shader;
      b.tessellation = true;
      std::string text = GLTest_StageText(b);
      GLShader_FreeTranslation(&hs.shader);
      EXPECT_NE(text.find("barrier();"), std::string::npos) << c.name;
      EXPECT_EQ(GLTest_ValidateStage(text, ".tesc"), "") << c.name << "\n" << text;
   }
}

}  // namespace
}  // namespace nvltest
