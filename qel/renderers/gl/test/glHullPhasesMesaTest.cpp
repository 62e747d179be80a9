/*
 * Hull shaders with a control-point phase on llvmpipe under Xvfb: the
 * control-point phase's outputs reach the domain stage, and the
 * patch-constant phases read every control point's outputs (after the
 * barrier) to compute the tessellation factors. Each assembled stage also
 * passes glslangValidator.
 */
#include "glContextFixture.h"

#include <string>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "qelMemMgr.h"
#include "testSupport.h"
#include "urgoText.h"

namespace nvltest {
namespace {

struct Stage {
   GLShader shader;
   std::string text;
};

void
Translate(Stage *s, const std::string &program)
{
   memset(&s->shader, 0, sizeof s->shader);
   uint32_t *w = UrgoText_Parse(program.c_str(), nullptr, nullptr);
   ASSERT_NE(w, nullptr) << program;
   bool ok = GLShader_TranslateURGO(&s->shader, w[1] & 0xF, w, nullptr);
   UrgoProgram_Free(w);
   ASSERT_TRUE(ok) << program;
}

std::string
StageText(const GLShaderStageBuild &b)
{
   char *front = GLShaderURGO_BuildStage(&b);
   EXPECT_NE(front, nullptr);
   if (front == nullptr) {
      return std::string();
   }
   std::string text = std::string(front) + b.shader->declText + b.shader->bodyText;
   QELMemMgr_Free(QELMemKind_GLTransient, front);
   return text;
}

/* glslangValidator's verdict on one stage; empty when it accepts it. */
std::string
Validate(const std::string &text, const char *extension)
{
   if (!HaveProgram("glslangValidator")) {
      return std::string();
   }
   TempDir dir;
   std::string path = dir.Join(std::string("stage") + extension);
   EXPECT_TRUE(WriteFile(path, text));
   std::string out;
   int rc = RunShell("glslangValidator " + path + " 2>&1", &out);
   return rc == 0 ? std::string() : out + "\n" + text;
}

GLuint
LinkTessellation(const std::string &vs, const std::string &hs, const std::string &ds,
                 const std::string &fs)
{
   GLuint prog = kesh_glCreateProgram();
   const std::string *sources[4] = {&vs, &hs, &ds, &fs};
   const GLenum kinds[4] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                            GL_FRAGMENT_SHADER};
   for (int i = 0; i < 4; i++) {
      GLTest_AttachShader(prog, kinds[i], sources[i]->c_str());
   }
   kesh_glLinkProgram(prog);
   GLint ok = 0;
   kesh_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
   char info[2048] = "";
   kesh_glGetProgramInfoLog(prog, sizeof info, nullptr, info);
   EXPECT_TRUE(ok) << info << "\nhull:\n" << hs << "\ndomain:\n" << ds;
   return prog;
}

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

class GLHullPhasesMesa : public GLContextFixture {};

TEST_F(GLHullPhasesMesa, PatchConstantPhasesReadTheControlPointPhasesOutputs)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   if (!keshExt_GL_ARB_tessellation_shader.present) {
      GTEST_SKIP() << "no tessellation";
   }
   GLShader_InitOpcodeTable();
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
      Stage vs, hs, ds, ps;
      Translate(&vs, "VERT\nDCL OUT[0], GENERIC[0]\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n"
                     "1: RET\n");
      Translate(&hs, HullProgram(d.factorDecl, d.viaSubroutine));
      Translate(&ds, "DOMA\nDCL INPUT_DOMAIN_POINT[0].xyz\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
                     "PROPERTY TESS_DOMAIN TRI\nDCL INPUT_CONTROL_POINT[3][0]\n"
                     "DCL CONST[0..1]\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                     "0: MAD OUT[0], INPUT_DOMAIN_POINT[0].xyzz, CONST[1], CONST[0]\n"
                     "1: MOV OUT[1], INPUT_CONTROL_POINT[2][0]\n2: RET\n");
      Translate(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                     "0: MOV OUT[0], IN[0]\n1: RET\n");
      ASSERT_FALSE(HasFatalFailure());
      GLShaderStageBuild b;
      memset(&b, 0, sizeof b);
      b.tessellation = true;
      b.pixel = &ps.shader.usage;
      b.domainControlPoints = hs.shader.outputControlPoints;
      b.stage = URGO_STAGE_VERT;
      b.shader = &vs.shader;
      std::string vsText = StageText(b);
      b.stage = URGO_STAGE_HULL;
      b.shader = &hs.shader;
      b.previous = &vs.shader.usage;
      b.domain = &ds.shader.usage;
      std::string hsText = StageText(b);
      b.stage = URGO_STAGE_DOMA;
      b.shader = &ds.shader;
      b.previous = &hs.shader.usage;
      b.domain = nullptr;
      std::string dsText = StageText(b);
      b.stage = URGO_STAGE_FRAG;
      b.shader = &ps.shader;
      b.previous = &ds.shader.usage;
      b.tessellation = false;
      std::string psText = StageText(b);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(Validate(hsText, ".tesc"), "");
      EXPECT_EQ(Validate(dsText, ".tese"), "");
      GLuint prog = LinkTessellation(vsText, hsText, dsText, psText);
      for (Stage *st : {&vs, &hs, &ds, &ps}) {
         GLShader_FreeTranslation(&st->shader);
      }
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
         int yellow = 0, other = 0;
         for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 16; x++) {
               uint32_t p = target->Pixel(x, y);
               yellow += p == 0xFFFF00FFu;
               other += p != 0xFFFF00FFu && p != 0;
            }
         }
         EXPECT_EQ(yellow, f.points) << "factor " << f.factor << "\n" << hsText;
         EXPECT_EQ(other, 0) << "factor " << f.factor;
      }
      GLState_UseProgram(rectProgram);
      GLState_ForgetProgram(prog);
      kesh_glDeleteProgram(prog);
   }
}

const char kHullDecls[] =
   "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
   "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
   "PROPERTY TESS_PARTITIONING INTEGER\nPROPERTY TESS_OUTPUT_PRIMITIVE TRIANGLE_CW\n"
   "DCL INPUT_CONTROL_POINT[3][0]\n";

/* Control-point outputs of every kind, and the ways the other phases read them. */
TEST_F(GLHullPhasesMesa, ControlPointOutputsOfEveryKindCompile)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   if (!keshExt_GL_ARB_tessellation_shader.present) {
      GTEST_SKIP() << "no tessellation";
   }
   if (!HaveProgram("glslangValidator")) {
      GTEST_SKIP() << "tools/bootstrap installs glslang-tools";
   }
   GLShader_InitOpcodeTable();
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
      Stage hs;
      Translate(&hs, std::string(kHullDecls) + c.phases);
      ASSERT_FALSE(HasFatalFailure()) << c.name;
      GLShaderStageBuild b;
      memset(&b, 0, sizeof b);
      b.stage = URGO_STAGE_HULL;
      b.shader = &hs.shader;
      b.tessellation = true;
      std::string text = StageText(b);
      GLShader_FreeTranslation(&hs.shader);
      EXPECT_NE(text.find("barrier();"), std::string::npos) << c.name;
      EXPECT_EQ(Validate(text, ".tesc"), "") << c.name;
   }
}

}  // namespace
}  // namespace nvltest
