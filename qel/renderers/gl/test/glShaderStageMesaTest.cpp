/*
 * Assembled GLSL stages on llvmpipe under Xvfb: a translated vertex and
 * pixel program, each put together as a whole stage, compile and link in
 * a real driver, and the value written by the vertex side arrives at the
 * pixel side through the named varyings.
 */
#include "glStageFixture.h"

#include <string>
#include <vector>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "keshGL.h"
#include "logLines.h"
#include "qelMemMgr.h"
#include "urgoShaders.h"
#include "urgoText.h"

namespace nvltest {
namespace {

class GLShaderStageMesa : public GLStageFixture {};

/*
 * The vertex and pixel texts of a point-sprite draw, and with emulated
 * sprites the geometry stage that makes their quads (its points and
 * pixelCentre choices).
 */
void
SpriteStageTexts(GLTestStage &vs, GLTestStage &ps, bool emulated, uint16_t flags, bool points,
                 bool pixelCentre, std::string *vsText, std::string *gsText, std::string *psText)
{
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = URGO_STAGE_VERT;
   b.shader = &vs.shader;
   b.pixel = &ps.shader.usage;
   b.geometryFollows = emulated;
   b.variantFlags = flags;
   *vsText = GLTest_StageText(b);
   b.stage = URGO_STAGE_FRAG;
   b.shader = &ps.shader;
   b.previous = &vs.shader.usage;
   b.pixel = nullptr;
   b.geometryFollows = false;
   b.spriteGeometry = emulated;
   *psText = GLTest_StageText(b);
   gsText->clear();
   if (emulated) {
      char *gs = GLShaderURGO_BuildPointSpriteGS(&vs.shader, &ps.shader.usage, points, pixelCentre);
      *gsText = gs;
      QELMemMgr_Free(QELMemKind_GLTransient, gs);
   }
}

/* A vertex stage placing a point at C[0] and passing C[1] on as generic 0. */
const char kPointVS[] =
   "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL CONST[0..1]\n"
   "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n2: RET\n";

/* Draws one green point of kPointVS with prog into a cleared target; the pixels counted. */
GLTestColourCount
DrawGreenPoint(GLuint prog, const GLTestTarget &target)
{
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   GLState_UseProgram(prog);
   /* The point's centre lies inside exactly one pixel of the 16 x 16 target. */
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 1.0f / 16, 1.0f / 16, 0, 1);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0, 1, 0, 1);
   kesh_glDrawArrays(GL_POINTS, 0, 1);
   return GLTest_CountColour(target, 0x00FF00FFu);
}

TEST_F(GLShaderStageMesa, VaryingWrittenByTheVertexStageColoursThePoint)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      const char *interpolation;
   } cases[] = {
      {"perspective", "PERSPECTIVE"},
      {"flat", "CONSTANT"},
      {"linear", "LINEAR"},
   };
   for (const auto &c : cases) {
      GLTestStage vs, ps;
      GLTest_TranslateStage(&vs, kPointVS);
      GLTest_TranslateStage(&ps, (std::string("FRAG\nDCL IN[0], GENERIC[0], ") + c.interpolation +
                                  "\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: RET\n")
                                    .c_str());
      ASSERT_FALSE(HasFatalFailure());
      GLTest_AssembleVertexPixel(&vs, &ps);
      GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
      GLShader_FreeTranslation(&vs.shader);
      GLShader_FreeTranslation(&ps.shader);
      GLTestColourCount drawn = DrawGreenPoint(prog, *target);
      int green = drawn.matching, other = drawn.other;
      EXPECT_EQ(green, 1) << c.name << "\n" << vs.text << "\n----\n" << ps.text;
      EXPECT_EQ(other, 0) << c.name;
      GLTest_DropProgram(prog, rectProgram);
   }
}

/*
 * A vertex stage that writes the layer and the viewport index, on the
 * extensions llvmpipe reports: it writes the built-ins where the host
 * lets a vertex stage do so, else it drops them with a warning; either
 * way the stages compile, link and draw.
 */
TEST_F(GLShaderStageMesa, VertexStageWritingLayerAndViewportCompilesOnTheHostsExtensions)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   LogLines *log = LogLines::Install();
   GLTestStage vs, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                              "DCL OUT[2].x, LAYER\nDCL OUT[3].x, VIEWPORTINDEX\n"
                              "DCL CONST[0..1]\nIMM INT32 {0, 0, 0, 0}\n"
                              "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n"
                              "2: MOV OUT[2].x, IMM[0].xxxx\n3: MOV OUT[3].x, IMM[0].xxxx\n"
                              "4: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTest_AssembleVertexPixel(&vs, &ps);
   GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   EXPECT_EQ(DrawGreenPoint(prog, *target).matching, 1) << vs.text << "\n----\n" << ps.text;
   GLTest_DropProgram(prog, rectProgram);

   const bool arb = KESH_HAS(GL_ARB_shader_viewport_layer_array);
   const bool layer = arb || KESH_HAS(GL_AMD_vertex_shader_layer);
   const bool builtins = KESH_HAS(GL_ARB_fragment_layer_viewport);
   EXPECT_EQ(vs.text.find("gl_Layer =") != std::string::npos, builtins && layer) << vs.text;
   EXPECT_EQ(vs.text.find("gl_ViewportIndex =") != std::string::npos, builtins && arb)
      << vs.text;
   EXPECT_EQ(log->Has("cannot write the layer"), builtins && !layer) << log->Text();
   EXPECT_EQ(log->Has("cannot write the viewport index"), builtins && !arb) << log->Text();
}

/*
 * Pairs of stages that compile, link and draw the green point of
 * kPointVS: a vertex stage that samples with a bias or a comparison,
 * which have no implicit level of detail there (SAMPLE_B at its bias as
 * the level, SAMPLE_C at level 0, as the SPIR-V back end does), and a
 * pixel input register packed as the guest's compiler packs it, the user
 * components in x and y and the primitive id (0 for the one point) in z.
 */
TEST_F(GLShaderStageMesa, TranslatedPairsLinkAndDrawTheGreenPoint)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   auto sampling = [](const char *resource, const char *op) {
      return std::string("VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                         "DCL OUT[2], GENERIC[1]\nDCL CONST[0..1]\nDCL SAMP[0]\n"
                         "DCL RES[0], TYPED, ") +
             resource + ", FLOAT\n0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n2: " + op +
             " OUT[2], CONST[1], RES[0], SAMP[0], CONST[1].xxxx\n3: RET\n";
   };
   const char *const flatPS = "FRAG\nDCL IN[1], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                              "0: MOV OUT[0], IN[1]\n1: RET\n";
   const struct {
      const char *name;
      std::string vs, ps;
   } rows[] = {
      {"VertexSampleWithBias", sampling("2D", "SAMPLE_B"), flatPS},
      {"VertexSampleWithBiasOfACube", sampling("CUBE", "SAMPLE_B"), flatPS},
      {"VertexSampleWithComparison", sampling("2D", "SAMPLE_C"), flatPS},
      {"PixelInputPackedWithThePrimitiveId", kPointVS,
       "FRAG\nDCL IN[1].xy, GENERIC[0], CONSTANT\nDCL IN[1].z, PRIM_ID, CONSTANT\n"
       "DCL OUT[0], COLOR\nIMM FLT32 {1, 0, 0, 0}\n0: MOV OUT[0].xy, IN[1].xyxx\n"
       "1: U2F OUT[0].z, IN[1].zzzz\n2: MOV OUT[0].w, IMM[0].xxxx\n3: RET\n"},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      GLTestStage vs, ps;
      GLTest_TranslateStage(&vs, r.vs);
      GLTest_TranslateStage(&ps, r.ps);
      ASSERT_FALSE(HasFatalFailure());
      GLTest_AssembleVertexPixel(&vs, &ps);
      GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
      GLShader_FreeTranslation(&vs.shader);
      GLShader_FreeTranslation(&ps.shader);
      ASSERT_NE(prog, 0u) << vs.text << "\n----\n" << ps.text;
      EXPECT_EQ(DrawGreenPoint(prog, *target).matching, 1) << vs.text << "\n----\n" << ps.text;
      GLTest_DropProgram(prog, rectProgram);
   }
}

/*
 * A pixel input the vertex stage does not write (the guest reads it as
 * undefined) is neither declared nor read, so the stages still link.
 */
TEST_F(GLShaderStageMesa, InputTheVertexStageDoesNotWriteStillLinks)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, ps;
   GLTest_TranslateStage(&vs, kPointVS);
   GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\n"
                              "DCL IN[1], GENERIC[3], PERSPECTIVE\nDCL OUT[0], COLOR\n"
                              "DCL TEMP[0]\n0: MOV OUT[0], IN[0]\n1: MOV TEMP[0], IN[1]\n"
                              "2: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTest_AssembleVertexPixel(&vs, &ps);
   EXPECT_EQ(ps.text.find("fs_generic3"), std::string::npos) << ps.text;
   EXPECT_EQ(GLTest_ValidateStage(ps.text, ".frag"), "") << ps.text;
   GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   int green = DrawGreenPoint(prog, *target).matching;
   EXPECT_EQ(green, 1) << vs.text << "\n----\n" << ps.text;
   GLTest_DropProgram(prog, rectProgram);
}

/* The pixel stage as the program code builds it for a key with these variant flags. */
std::string
AssemblePixel(const char *program, uint16_t flags, uint8_t rt0Class = 0)
{
   GLTestStage ps;
   GLTest_TranslateStage(&ps, program);
   if (::testing::Test::HasFatalFailure()) {
      return std::string();
   }
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = URGO_STAGE_FRAG;
   b.shader = &ps.shader;
   b.variantFlags = flags;
   b.rtClasses[0] = rt0Class;
   std::string text = GLTest_StageText(b);
   GLShader_FreeTranslation(&ps.shader);
   return text;
}

/* Which of the target's columns hold a drawn pixel, and how many pixels are drawn. */
struct Coverage {
   uint32_t columns = 0;
   int pixels = 0;
};

Coverage
ReadCoverage(const GLTestTarget &target)
{
   Coverage c;
   for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
         if (target.Pixel(x, y) != 0) {
            c.columns |= 1u << x;
            c.pixels++;
         }
      }
   }
   return c;
}

/*
 * The pixel-only rows of the emission table, run over the whole target:
 * derivatives of the position are one pixel per pixel in x and y (every
 * form), and DISCARDC drops the columns its condition names.
 */
TEST_F(GLShaderStageMesa, DerivativesAndConditionalDiscardRunPerPixel)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   const char *const derivative =
      "FRAG\nDCL IN[0], POSITION\nDCL OUT[0], COLOR\nDCL TEMP[0]\nIMM FLT32 {0, 0, 0, 1}\n"
      "0: %s TEMP[0].x, IN[0].xxxx\n1: %s TEMP[0].y, IN[0].yyyy\n"
      "2: MOV TEMP[0].zw, IMM[0].xxxw\n3: MOV OUT[0], |TEMP[0]|\n4: RET\n";
   const char *const discard =
      "FRAG\nDCL IN[0], POSITION\nDCL OUT[0], COLOR\nDCL TEMP[0]\nIMM FLT32 {7.75, 0, 0, 1}\n"
      "0: LT TEMP[0].x, IN[0].xxxx, IMM[0].xxxx\n1: %s TEMP[0].xxxx\n"
      "2: MOV OUT[0], IMM[0].wwww\n3: RET\n";
   struct {
      const char *name;
      const char *format;
      const char *a, *b;
      uint32_t columns;
      uint32_t pixel; /* of every drawn pixel */
   } rows[] = {
      {"PlainDerivatives", derivative, "DDX", "DDY", 0xFFFF, 0xFFFF00FFu},
      {"CoarseDerivatives", derivative, "DERIV_RTX_COARSE", "DERIV_RTY_COARSE", 0xFFFF,
       0xFFFF00FFu},
      {"FineDerivatives", derivative, "DERIV_RTX_FINE", "DERIV_RTY_FINE", 0xFFFF, 0xFFFF00FFu},
      {"DiscardWhereNonZeroKeepsTheRightColumns", discard, "DISCARDC_NZ", "", 0xFF00, 0xFFFFFFFFu},
      {"DiscardWhereZeroKeepsTheLeftColumns", discard, "DISCARDC_Z", "", 0x00FF, 0xFFFFFFFFu},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      char program[512];
      snprintf(program, sizeof program, r.format, r.a, r.b);
      std::string fs = AssemblePixel(program, 0);
      ASSERT_FALSE(HasFatalFailure());
      GLuint prog = GLTest_LinkProgram(kRectVS, fs.c_str());
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "rect"), -1, -1, 1, 1);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      Coverage got = ReadCoverage(*target);
      EXPECT_EQ(got.columns, r.columns) << fs;
      EXPECT_EQ(got.pixels, 16 * __builtin_popcount(r.columns));
      for (int x = 0; x < 16; x++) {
         if ((r.columns >> x) & 1) {
            EXPECT_EQ(target->Pixel(x, 5), r.pixel) << "column " << x;
         }
      }
      GLTest_DropProgram(prog, rectProgram);
   }
}

/*
 * Interpolation at an offset, the centroid and a sample: a generic input
 * rising one per pixel to the right (column i's centre reads i + 0.5) is
 * read half a pixel right or left (offsets in sixteenths, cut at half a
 * pixel), or at the centre, which a single-sampled target's centroid and
 * sample are. The value comes back scaled into the red byte.
 */
TEST_F(GLShaderStageMesa, InterpolationAtOffsetsCentroidAndSampleReadsTheInputThere)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   static const char kRisingVS[] = "#version 150\n"
                                   "uniform vec4 rect;\n"
                                   "smooth out vec4 fs_generic1;\n"
                                   "void main() {\n"
                                   "   vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
                                   "   gl_Position = vec4(mix(rect.xy, rect.zw, c), 0.0, 1.0);\n"
                                   "   fs_generic1 = vec4(c * 16.0, 0.0, 1.0);\n"
                                   "}\n";
   const char *const program =
      "FRAG\nDCL IN[0], POSITION\nDCL IN[1], GENERIC[1], PERSPECTIVE\nDCL OUT[0], COLOR\n"
      "DCL TEMP[0]\nIMM INT32 {8, -8, 32, -32}\nIMM FLT32 {%s, 0, 1, 0}\nIMM INT32 {0, 0, 0, 0}\n"
      "0: %s\n1: MUL OUT[0].x, TEMP[0].xxxx, IMM[1].xxxx\n2: MOV OUT[0].yzw, IMM[1].yyzy\n"
      "3: RET\n";
   struct {
      const char *name;
      const char *instruction;
      const char *scale;
      int twice, plus; /* red byte of column i: (twice ? 2i : i) + plus */
   } rows[] = {
      {"SnappedHalfAPixelRight", "EVAL_SNAPPED TEMP[0].x, IN[1].xxxx, IMM[0].xyxx",
       "0.00392156862745098", 0, 1},
      {"SnappedHalfAPixelLeft", "EVAL_SNAPPED TEMP[0].x, IN[1].xxxx, IMM[0].yxxx",
       "0.00392156862745098", 0, 0},
      {"SnappedOffsetsPastHalfAPixelAreCut", "EVAL_SNAPPED TEMP[0].x, IN[1].xxxx, IMM[0].zwxx",
       "0.00392156862745098", 0, 1},
      {"SnappedOffsetsPastHalfAPixelLeftAreCut", "EVAL_SNAPPED TEMP[0].x, IN[1].xxxx, IMM[0].wzxx",
       "0.00392156862745098", 0, 0},
      {"CentroidOfACoveredPixelIsItsCentre", "EVAL_CENTROID TEMP[0].x, IN[1].xxxx",
       "0.00784313725490196", 1, 1},
      {"SampleOfASingleSampledTargetIsTheCentre",
       "EVAL_SAMPLE_INDEX TEMP[0].x, IN[1].xxxx, IMM[2].xxxx", "0.00784313725490196", 1, 1},
      {"SwizzledSourceReadsTheComponentItNames", "EVAL_SNAPPED TEMP[0].x, IN[1].wzyx, IMM[0].xyxx",
       "0.00392156862745098", -1, 0},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      char text[768];
      snprintf(text, sizeof text, program, r.scale, r.instruction);
      std::string fs = AssemblePixel(text, 0);
      ASSERT_FALSE(HasFatalFailure());
      GLuint prog = GLTest_LinkProgram(kRisingVS, fs.c_str());
      ASSERT_NE(prog, 0u) << fs;
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "rect"), -1, -1, 1, 1);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      for (int x = 0; x < 16; x++) {
         /* The swizzled row reads w, which is 1 everywhere: red 1/255 of full. */
         uint32_t red = r.twice < 0 ? 1u : (uint32_t)((r.twice ? 2 * x : x) + r.plus);
         EXPECT_EQ(target->Pixel(x, 5) >> 24, red) << "column " << x << "\n" << fs;
      }
      GLTest_DropProgram(prog, rectProgram);
   }
}

/* Alpha rising left to right: the alpha test keeps the right half, discard-all nothing. */
TEST_F(GLShaderStageMesa, AlphaTestDropsThePixelsBelowHalf)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      uint16_t flags;
      uint32_t columns;
      int pixels;
   } cases[] = {
      {"no test draws everything", 0, 0xFFFF, 256},
      {"alpha test keeps alpha from one half", GLVARIANT_ALPHA_TO_COVERAGE, 0xFF00, 128},
      {"discard-all draws nothing", GLVARIANT_DISCARD_ALL, 0, 0},
   };
   for (const auto &c : cases) {
      std::string fs = AssemblePixel("FRAG\nDCL IN[0], POSITION\nDCL OUT[0], COLOR\n"
                                     "DCL CONST[0]\n0: MUL OUT[0], IN[0].xxxx, CONST[0]\n"
                                     "1: RET\n",
                                     c.flags);
      ASSERT_FALSE(HasFatalFailure());
      GLuint prog = GLTest_LinkProgram(kRectVS, fs.c_str());
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "rect"), -1, -1, 1, 1);
      /* Green at full, alpha the column's centre over 16: 0.5 exactly at column 8. */
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1.0f / 16);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      Coverage got = ReadCoverage(*target);
      EXPECT_EQ(got.columns, c.columns) << c.name << "\n" << fs;
      EXPECT_EQ(got.pixels, c.pixels) << c.name;
      GLTest_DropProgram(prog, rectProgram);
   }
}

/*
 * The alpha test over integer-stored targets: a signed-normalized target
 * before GL 4.4 holds the scaled value (alpha 1.0 is 127), a signed integer
 * one the alpha's bits. Either way the pixels whose alpha reaches one half
 * stay. Each row renders into an integer texture of its kind.
 */
TEST_F(GLShaderStageMesa, AlphaTestOnIntegerStoredTargetsKeepsAlphaFromOneHalf)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      uint8_t rtClass;
      GLenum internalFormat;
   } cases[] = {
      {"8-bit snorm stored as sint", 1, GL_RGBA8I},
      {"16-bit snorm stored as sint", 2, GL_RGBA16I},
      {"signed integer bits", 3, GL_RGBA32I},
   };
   const bool gl44 = glManager.gl44;
   glManager.gl44 = false;
   for (const auto &c : cases) {
      std::string fs = AssemblePixel("FRAG\nDCL IN[0], POSITION\nDCL OUT[0], COLOR\n"
                                     "DCL CONST[0]\n0: MUL OUT[0], IN[0].xxxx, CONST[0]\n"
                                     "1: RET\n",
                                     GLVARIANT_ALPHA_TO_COVERAGE, c.rtClass);
      ASSERT_FALSE(HasFatalFailure());
      GLuint tex = 0, fbo = 0;
      kesh_glGenTextures(1, &tex);
      kesh_glBindTexture(GL_TEXTURE_2D, tex);
      kesh_glTexStorage2D(GL_TEXTURE_2D, 1, c.internalFormat, 16, 16);
      kesh_glGenFramebuffers(1, &fbo);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      kesh_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
      const GLint zero[4] = {};
      kesh_glClearBufferiv(GL_COLOR, 0, zero);
      GLuint prog = GLTest_LinkProgram(kRectVS, fs.c_str());
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "rect"), -1, -1, 1, 1);
      /* Green at full, alpha the column's centre over 16: 0.5 exactly at column 8. */
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1.0f / 16);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      std::vector<GLint> px(16 * 16 * 4);
      kesh_glReadPixels(0, 0, 16, 16, GL_RGBA_INTEGER, GL_INT, px.data());
      uint32_t columns = 0;
      int pixels = 0;
      for (int i = 0; i < 16 * 16; i++) {
         if (px[i * 4 + 1] != 0) {
            columns |= 1u << (i % 16);
            pixels++;
         }
      }
      EXPECT_EQ(columns, 0xFF00u) << c.name << "\n" << fs;
      EXPECT_EQ(pixels, 128) << c.name;
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << c.name;
      GLTest_DropProgram(prog, rectProgram);
      kesh_glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
      kesh_glDeleteFramebuffers(1, &fbo);
      kesh_glDeleteTextures(1, &tex);
   }
   glManager.gl44 = gl44;
}

/*
 * RESINFO's level count where the host has no textureQueryLevels: the
 * stage reads it from a uniform, which the per-draw update sets from the
 * bound view. Each byte of the drawn colour is the view's level count.
 */
TEST_F(GLShaderStageMesa, LevelCountsWithoutTextureQueryLevelsComeFromTheBoundView)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   const uint8_t savedQueryLevels = keshExt_GL_ARB_texture_query_levels.present;
   keshExt_GL_ARB_texture_query_levels.present = 0;
   GLTestStage ps;
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 2D, FLOAT\n"
                              "DCL TEMP[0]\nIMM FLT32 {0.00392156886, 0, 0, 0}\n"
                              "0: MOV TEMP[0].x, IMM[0].yyyy\n"
                              "1: RESINFO TEMP[0], TEMP[0].x, RES[0]\n"
                              "2: I2F TEMP[0], TEMP[0]\n"
                              "3: MUL OUT[0], TEMP[0].wwww, IMM[0].xxxx\n4: RET\n");
   if (HasFatalFailure()) {
      keshExt_GL_ARB_texture_query_levels.present = savedQueryLevels;
      return;
   }
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = URGO_STAGE_FRAG;
   b.shader = &ps.shader;
   std::string fs = GLTest_StageText(b);
   ASSERT_NE(fs.find("uniform int num1Levels0;"), std::string::npos) << fs;
   GLShaderProgram prog;
   memset(&prog, 0, sizeof prog);
   for (int32_t &l : prog.locations) {
      l = -1;
   }
   prog.program = GLTest_LinkProgram(kRectVS, fs.c_str());
   prog.key.shaders[1] = &ps.shader;
   prog.key.resourceClasses[1][0] = 0x80;

   const uint32_t sid = 60;
   GLSurface *tex = GLSurface_CreateSurface(sid, SVGA3D_R8G8B8A8_UNORM, GLSURF_DIM_2D, 0,
                                            GLSURF_BIND_SR, 0, 4, 0, 0, 8, 8, 1, 1, 0);
   ASSERT_NE(tex, nullptr);
   glManager.surfaces[sid + 1] = tex;
   const struct {
      const char *name;
      uint32_t firstMip, mipCount;
   } rows[] = {
      {"AllFourLevels", 0, 4},
      {"TheLastTwoLevels", 2, 2},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      GLTextureView *view =
         GLTextureView_CreateEx(GLVIEW_TYPE_SR, sid, SVGA3D_R8G8B8A8_UNORM, GLVIEW_DIM_2D,
                                r.firstMip, r.mipCount, 0, 1, 0, 0, 0, 0, 0, 0, 0);
      ASSERT_NE(view, nullptr);
      Shim3DState state;
      memset(&state, 0, sizeof state);
      state.shaderResources[1][0] = view;
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog.program);
      GLShader_UpdateDrawUniforms(&state, &prog, 0);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "rect"), -1, -1, 1, 1);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      uint32_t n = r.mipCount;
      EXPECT_EQ(target->Pixel(8, 8), n << 24 | n << 16 | n << 8 | n) << fs;
      GLTextureView_Destroy(view);
   }
   glManager.surfaces[sid + 1] = nullptr;
   GLSurface_Destroy(tex);
   GLTest_DropProgram(prog.program, rectProgram);
   GLShader_FreeTranslation(&ps.shader);
   keshExt_GL_ARB_texture_query_levels.present = savedQueryLevels;
}

/* A line across the target whose stipple coordinate counts pixels in sixteenths. */
const char kStippleLineVS[] =
   "#version 150\n"
   "noperspective out float stippleCoord;\n"
   "void main() {\n"
   "   float x = gl_VertexID == 0 ? -1.0 : 1.0;\n"
   "   stippleCoord = gl_VertexID == 0 ? 0.0 : 1.0;\n"
   "   gl_Position = vec4(x, 1.0 / 16.0, 0.0, 1.0);\n"
   "}\n";

TEST_F(GLShaderStageMesa, StippledLineDropsItsGaps)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      int pattern;
      float factor;
      uint32_t columns;
   } cases[] = {
      {"solid pattern draws the whole line", 0xFFFF, 1, 0xFFFF},
      {"every other pixel", 0x5555, 1, 0x5555},
      {"runs of four", 0x0F0F, 1, 0x0F0F},
      {"a factor of two stretches each bit over two pixels", 0x0F0F, 2, 0x00FF},
      {"empty pattern draws nothing", 0x0000, 1, 0},
   };
   std::string fs = AssemblePixel("FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                                  "0: MOV OUT[0], CONST[0]\n1: RET\n",
                                  GLVARIANT_STIPPLE);
   ASSERT_FALSE(HasFatalFailure());
   GLuint prog = GLTest_LinkProgram(kStippleLineVS, fs.c_str());
   for (const auto &c : cases) {
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1);
      kesh_glUniform1i(kesh_glGetUniformLocation(prog, "stipplePattern"), c.pattern);
      kesh_glUniform1f(kesh_glGetUniformLocation(prog, "stippleFactor"), c.factor);
      kesh_glDrawArrays(GL_LINES, 0, 2);
      Coverage got = ReadCoverage(*target);
      EXPECT_EQ(got.columns, c.columns) << c.name << "\n" << fs;
      EXPECT_EQ(got.pixels, __builtin_popcount(c.columns)) << c.name;
   }
   GLTest_DropProgram(prog, rectProgram);
}

/* Links the stage texts given (null entries skipped) into one program. */
GLuint
LinkStages(const char *vs, const char *gs, const char *fs)
{
   GLuint prog = kesh_glCreateProgram();
   const char *sources[3] = {vs, gs, fs};
   const GLenum kinds[3] = {GL_VERTEX_SHADER, GL_GEOMETRY_SHADER, GL_FRAGMENT_SHADER};
   for (int i = 0; i < 3; i++) {
      if (sources[i] != nullptr) {
         GLTest_AttachShader(prog, kinds[i], sources[i]);
      }
   }
   kesh_glLinkProgram(prog);
   GLint ok = 0;
   kesh_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
   EXPECT_TRUE(ok) << "vertex:\n" << vs << "\ngeometry:\n" << (gs ? gs : "") << "\npixel:\n" << fs;
   return prog;
}

/*
 * A ten-pixel point sprite whose pixel shader shows its texture
 * coordinates 0 and 1 as red and green: natively the coordinates come
 * from the rasterizer, emulated from the generated quad; both spread
 * (0, 0)-(1, 1) over the point the same way.
 */
class GLPointSpriteMesa : public GLShaderStageMesa, public ::testing::WithParamInterface<bool> {};

TEST_P(GLPointSpriteMesa, TextureCoordinatesSpanThePoint)
{
   bool emulated = GetParam();
   StartContext({{"qel.gl.emulatePointSprite", emulated ? "TRUE" : "FALSE"}});
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   GLTestStage vs, ps;
   GLTest_TranslateStage(&vs,
                         "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], PSIZE\n"
                         "DCL CONST[0..1]\n0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n"
                         "2: MOV OUT[2], CONST[1].wwww\n3: RET\n");
   /* Two texture coordinates: both read the one sprite coordinate. */
   GLTest_TranslateStage(
      &ps, "FRAG\nDCL IN[0], GENERIC[0], PERSPECTIVE\nDCL IN[1], GENERIC[1], PERSPECTIVE\n"
           "DCL OUT[0], COLOR\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n"
           "1: MOV OUT[0].x, IN[0].xxxx\n2: MOV OUT[0].y, IN[1].yyyy\n3: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   uint16_t flags = GLVARIANT_POINT_COORD | (emulated ? GLVARIANT_SPRITE_POINTS : 0);
   std::string vsText, gsText, psText;
   SpriteStageTexts(vs, ps, emulated, flags, true, true, &vsText, &gsText, &psText);
   if (emulated) {
      EXPECT_EQ(psText.find("gl_PointCoord"), std::string::npos) << psText;
   } else {
      EXPECT_EQ(psText.find("fs_PointCoord"), std::string::npos) << psText;
   }
   GLuint prog = LinkStages(vsText.c_str(), emulated ? gsText.c_str() : nullptr, psText.c_str());
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   GLState_UseProgram(prog);
   kesh_glEnable(GL_PROGRAM_POINT_SIZE);
   /* As the renderer draws: the guest's top row is the target's row 0. */
   GLint origin = GL_LOWER_LEFT, depthMode = GL_NEGATIVE_ONE_TO_ONE;
   bool clipControl = keshExt_GL_ARB_clip_control.present;
   if (clipControl) {
      kesh_glGetIntegerv(GL_CLIP_ORIGIN, &origin);
      kesh_glGetIntegerv(GL_CLIP_DEPTH_MODE, &depthMode);
      kesh_glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
   }
   if (!emulated && glManager.compatProfile) {
      kesh_glEnable(GL_POINT_SPRITE);
   }
   /* Centred between pixels 7 and 8: the point covers pixels 3 to 12. */
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 0, 0, 1);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0.5f, 0.5f, 0, 10.0f);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 0, 0, 1);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "ViewportDimension"), 0, 0, 16, 16);
   kesh_glDrawArrays(GL_POINTS, 0, 1);
   kesh_glDisable(GL_PROGRAM_POINT_SIZE);
   if (clipControl) {
      kesh_glClipControl((GLenum)origin, (GLenum)depthMode);
   }
   if (!emulated && glManager.compatProfile) {
      kesh_glDisable(GL_POINT_SPRITE);
   }
   struct {
      int x, y;
      bool right, top;
   } corners[] = {{4, 4, false, true}, {11, 4, true, true}, {4, 11, false, false},
                  {11, 11, true, false}};
   for (const auto &c : corners) {
      uint32_t p = target->Pixel(c.x, c.y);
      uint32_t red = p >> 24, green = (p >> 16) & 0xFF;
      SCOPED_TRACE(testing::Message() << "pixel " << c.x << "," << c.y << " = " << std::hex << p);
      EXPECT_EQ(red > 0x80, c.right);
      EXPECT_TRUE(red > 0x10 && red < 0xF0);
      /* The coordinate starts at the guest's top row, as the guest's own does. */
      EXPECT_EQ(green > 0x80, !c.top);
      EXPECT_TRUE(green > 0x10 && green < 0xF0);
   }
   EXPECT_EQ(target->Pixel(2, 8), 0u) << "outside the point";
   EXPECT_EQ(target->Pixel(13, 8), 0u) << "outside the point";
   GLTest_DropProgram(prog, rectProgram);
}

INSTANTIATE_TEST_SUITE_P(Sprites, GLPointSpriteMesa, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                            return std::string(i.param ? "Emulated" : "Native");
                         });

/*
 * A point drawn through the generated sprite geometry stage to a pixel
 * stage that reads part of a generic the vertex stage writes whole (.xy
 * interpolated, .zw constant): the geometry stage's output has the type
 * the pixel stage declares, so the stages link and the sprite carries
 * the vertex's value.
 */
TEST_F(GLShaderStageMesa, SpriteOfAPixelStageReadingPartOfAGenericCarriesItsValue)
{
   StartContext({{"qel.gl.emulatePointSprite", "TRUE"}});
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   const struct {
      const char *name;
      const char *ps;
      uint32_t red, green;
   } rows[] = {
      {"InterpolatedXY",
       "FRAG\nDCL IN[0].xy, GENERIC[3], PERSPECTIVE\nDCL OUT[0], COLOR\nIMM FLT32 {1, 1, 1, 1}\n"
       "0: MOV OUT[0], IMM[0]\n1: MOV OUT[0].xy, IN[0].xyxx\n2: RET\n",
       51, 153},
      {"ConstantZW",
       "FRAG\nDCL IN[0].zw, GENERIC[3], CONSTANT\nDCL OUT[0], COLOR\nIMM FLT32 {1, 1, 1, 1}\n"
       "0: MOV OUT[0], IMM[0]\n1: MOV OUT[0].xy, IN[0].zwzw\n2: RET\n",
       102, 255},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      GLTestStage vs, ps;
      GLTest_TranslateStage(&vs, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[3]\n"
                                 "DCL OUT[2], PSIZE\nDCL CONST[0..1]\n0: MOV OUT[0], CONST[0]\n"
                                 "1: MOV OUT[1], CONST[1]\n2: MOV OUT[2], CONST[1].wwww\n"
                                 "3: RET\n");
      GLTest_TranslateStage(&ps, r.ps);
      ASSERT_FALSE(HasFatalFailure());
      std::string vsText, gsText, psText;
      SpriteStageTexts(vs, ps, true, GLVARIANT_SPRITE_POINTS, true, false, &vsText, &gsText,
                       &psText);
      GLuint prog = LinkStages(vsText.c_str(), gsText.c_str(), psText.c_str());
      GLShader_FreeTranslation(&vs.shader);
      GLShader_FreeTranslation(&ps.shader);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      /* A point of 10 pixels at the centre; the generic (0.2, 0.6, 0.4, 10). */
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 0, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0.2f, 0.6f, 0.4f, 10.0f);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "ViewportDimension"), 0, 0, 16, 16);
      kesh_glDrawArrays(GL_POINTS, 0, 1);
      uint32_t p = target->Pixel(8, 8);
      EXPECT_EQ(p >> 24, r.red) << std::hex << p << "\n" << gsText;
      EXPECT_EQ((p >> 16) & 0xFF, r.green) << std::hex << p;
      EXPECT_EQ(target->Pixel(1, 8), 0u) << "outside the point";
      GLTest_DropProgram(prog, rectProgram);
   }
}

/*
 * A triangle drawn in point fill mode with emulated sprites: each corner
 * is a sprite of its own vertex's size (2, 6 and 6 pixels, apart from each
 * other on the 16 x 16 target), so 4 + 36 + 36 pixels are drawn.
 */
TEST_F(GLShaderStageMesa, PointFilledTriangleDrawsEachCornerAtItsOwnSize)
{
   StartContext({{"qel.gl.emulatePointSprite", "TRUE"}});
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   GLTestStage vs, ps;
   /* Rows {x, y, size, 0} as float bits: (-0.5, -0.5, 2), (0.5, -0.5, 6), (0, 0.5, 6). */
   GLTest_TranslateStage(&vs, "VERT\nDCL IN[0].x, VERTEXID\nDCL OUT[0], POSITION\n"
                              "DCL OUT[1], GENERIC[0]\nDCL OUT[2], PSIZE\nDCL TEMP[0..1]\n"
                              "IMM FLT32 {0, 0, 0, 1}\n"
                              "IMM ARRAY32 { {3204448256, 3204448256, 1073741824, 0} "
                              "{1056964608, 3204448256, 1086324736, 0} "
                              "{0, 1056964608, 1086324736, 0} }\n"
                              "0: MOV TEMP[0].x, IN[0].xxxx\n1: MOV TEMP[1], IMMX[TEMP[0].x]\n"
                              "2: MOV OUT[0].xy, TEMP[1].xyxy\n3: MOV OUT[0].zw, IMM[0].zwzw\n"
                              "4: MOV OUT[2], TEMP[1].zzzz\n5: MOV OUT[1], IMM[0]\n6: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {1, 1, 1, 1}\n"
                              "0: MOV OUT[0], IMM[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   std::string vsText, gsText, psText;
   SpriteStageTexts(vs, ps, true, GLVARIANT_POINT_COORD | GLVARIANT_SPRITE_POINTS, false, false,
                    &vsText, &gsText, &psText);
   GLuint prog = LinkStages(vsText.c_str(), gsText.c_str(), psText.c_str());
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   GLState_UseProgram(prog);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "ViewportDimension"), 0, 0, 16, 16);
   kesh_glDrawArrays(GL_TRIANGLES, 0, 3);
   EXPECT_EQ(ReadCoverage(*target).pixels, 4 + 36 + 36) << gsText;
   GLTest_DropProgram(prog, rectProgram);
}

/*
 * A hull shader with only a patch-constant phase: its output control
 * points are its input ones, so the colour the vertex stage writes
 * reaches the domain stage through the hull unchanged.
 */
TEST_F(GLShaderStageMesa, HullWithoutControlPointPhasePassesControlPointsThrough)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, hs, ds, ps;
   /* Without signatures control points match by register: generic n is register n. */
   GLTest_TranslateStage(&vs,
                         "VERT\nDCL OUT[0], GENERIC[0]\nDCL OUT[1], GENERIC[1]\nDCL CONST[0..1]\n"
                         "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n2: RET\n");
   GLTest_TranslateStage(
      &hs, "HULL\nSECTION HS_DECLS\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\n"
           "PROPERTY OUTPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
           "PROPERTY TESS_PARTITIONING INTEGER\nPROPERTY TESS_OUTPUT_PRIMITIVE POINT\n"
           "SECTION HS_FORK_PHASE\nDCL OUT[0].x, FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR\n"
           "DCL OUT[1].x, FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR[1]\n"
           "DCL OUT[2].x, FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR[2]\n"
           "DCL OUT[3].x, FINAL_TRI_INSIDE_TESSFACTOR[3]\nIMM FLT32 {1, 1, 0, 0}\n"
           "0: MOV OUT[0].x, IMM[0].xxxx\n1: MOV OUT[1].x, IMM[0].xxxx\n"
           "2: MOV OUT[2].x, IMM[0].xxxx\n3: MOV OUT[3].x, IMM[0].yyyy\n4: RET\n5: END\n");
   GLTest_TranslateStage(&ds,
                         "DOMA\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
                         "DCL INPUT_CONTROL_POINT[3][0]\nDCL INPUT_CONTROL_POINT[3][1]\n"
                         "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\n"
                         "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n"
                         "1: MOV OUT[1], INPUT_CONTROL_POINT[2][1]\n2: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTestTessellationTexts t;
   GLuint prog = GLTest_BuildTessellation(&vs, &hs, &ds, &ps, false, &t);
   const std::string &hsText = t.hs, &dsText = t.ds;
   EXPECT_NE(hsText.find("[gl_InvocationID] = "), std::string::npos) << hsText;
   ASSERT_FALSE(HasFatalFailure());
   kesh_glClear(GL_COLOR_BUFFER_BIT);
   GLState_UseProgram(prog);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 1.0f / 16, 1.0f / 16, 0, 1);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0, 1, 0, 1);
   kesh_glPatchParameteri(GL_PATCH_VERTICES, 3);
   kesh_glDrawArrays(GL_PATCHES, 0, 3);
   GLTestColourCount drawn = GLTest_CountColour(*target, 0x00FF00FFu);
   int green = drawn.matching, other = drawn.other;
   /* Every tessellated point lands on the one pixel. */
   EXPECT_EQ(green, 1) << hsText << "\n----\n" << dsText;
   EXPECT_EQ(other, 0);
   GLTest_DropProgram(prog, rectProgram);
}

/*
 * The pass-through hull writes every tessellation factor as 1.0, so each
 * patch of three control points becomes exactly one triangle.
 */
TEST_F(GLShaderStageMesa, ThePassThroughHullMakesOneTrianglePerPatch)
{
   StartStages(GLTestNeeds::Tessellation);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, hs, ds, ps;
   GLTest_TranslateStage(&vs,
                         "VERT\nDCL OUT[0], GENERIC[0]\nDCL CONST[0]\n0: MOV OUT[0], CONST[0]\n"
                         "1: RET\n");
   memset(&hs.shader, 0, sizeof hs.shader);
   uint32_t *hull = UrgoShaders_HullPassthrough();
   ASSERT_TRUE(GLShader_TranslateURGO(&hs.shader, URGO_STAGE_HULL, hull, nullptr));
   UrgoProgram_Free(hull);
   GLTest_TranslateStage(&ds,
                         "DOMA\nPROPERTY INPUT_CONTROL_POINT_COUNT 3\nPROPERTY TESS_DOMAIN TRI\n"
                         "DCL INPUT_CONTROL_POINT[3][0]\nDCL OUT[0], POSITION\n"
                         "0: MOV OUT[0], INPUT_CONTROL_POINT[0][0]\n1: RET\n");
   GLTest_TranslateStage(&ps,
                         "FRAG\nDCL OUT[0], COLOR\nIMM FLT32 {0, 1, 0, 1}\n0: MOV OUT[0], IMM[0]\n"
                         "1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLTestTessellationTexts t;
   GLuint prog = GLTest_BuildTessellation(&vs, &hs, &ds, &ps, true, &t);
   const std::string &hsText = t.hs, &dsText = t.ds;
   ASSERT_FALSE(HasFatalFailure());
   GLState_UseProgram(prog);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 0, 0, 1);
   kesh_glPatchParameteri(GL_PATCH_VERTICES, 3);
   GLuint query = 0;
   kesh_glGenQueries(1, &query);
   for (GLuint patches : {1u, 4u}) {
      kesh_glBeginQuery(GL_PRIMITIVES_GENERATED, query);
      kesh_glDrawArrays(GL_PATCHES, 0, (GLsizei)(3 * patches));
      kesh_glEndQuery(GL_PRIMITIVES_GENERATED);
      GLuint triangles = 0;
      kesh_glGetQueryObjectuiv(query, GL_QUERY_RESULT, &triangles);
      EXPECT_EQ(triangles, patches) << hsText << "\n----\n" << dsText;
   }
   kesh_glDeleteQueries(1, &query);
   EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR);
   GLTest_DropProgram(prog, rectProgram);
}

/*
 * A geometry shader emitting one register on stream 0 and another on
 * stream 1, each captured into its own buffer: the names the feedback
 * list takes are those the per-stream macros write.
 */
/* Position and generic 0 go out on stream 0, generic 1 on stream 1. */
const char kTwoStreamVS[] =
   "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
   "DCL CONST[0..2]\n0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n"
   "2: MOV OUT[2], CONST[2]\n3: RET\n";
const char kTwoStreamGS[] =
   "GEOM\nDCL IN[][1][0], POSITION\nDCL IN[][1][1], GENERIC[0]\nDCL IN[][1][2], GENERIC[1]\n"
   "DCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], GENERIC[1]\n"
   "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
   "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
   "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1], IN[0][1]\n2: EMIT_STREAM STREAM[0]\n"
   "3: MOV OUT[2], IN[0][2]\n4: EMIT_STREAM STREAM[1]\n5: RET\n";

TEST_F(GLShaderStageMesa, GeometryStreamsFillTheirOwnFeedbackBuffers)
{
   StartStages(GLTestNeeds::VertexStreams);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, gs;
   GLTest_TranslateStage(&vs, kTwoStreamVS);
   GLTest_TranslateStage(&gs, kTwoStreamGS);
   ASSERT_FALSE(HasFatalFailure());
   GLStreamOutElement elements[2] = {};
   elements[0] = {0, 1, 0xF, {}, 0};
   elements[1] = {1, 2, 0x3, {}, 1};
   const uint32_t strides[4] = {16, 8, 0, 0};
   GLStreamOut *so = GLStreamOut_Define(2, 4, 0, strides, elements);
   ASSERT_NE(so, nullptr);

   GLTestCaptureTexts t = GLTest_CaptureTexts(&vs.shader, &gs.shader, so);
   const std::string &gsText = t.gs;
   EXPECT_NE(gsText.find("EmitStreamVertex(1);\n"), std::string::npos) << gsText;

   GLShaderProgram prog;
   ASSERT_TRUE(GLTest_LinkCapture(&prog, &vs.shader, &gs.shader, so, t, gsText));

   GLState_UseProgram(prog.program);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[0]"), 0, 0, 0, 1);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[1]"), 1, 2, 3, 4);
   kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[2]"), 5, 6, 7, 8);
   std::vector<std::vector<float>> got = GLTest_CapturePoint(2, 4);
   const float want[2][4] = {{1, 2, 3, 4}, {5, 6, -1, -1}};
   for (int i = 0; i < 2; i++) {
      for (int c = 0; c < 4; c++) {
         EXPECT_EQ(got[i][c], want[i][c]) << "stream " << i << " component " << c << "\n"
                                          << gsText;
      }
   }
   GLTest_DropProgram(prog.program, rectProgram);
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&gs.shader);
   GLStreamOut_Release(so);
}

/*
 * A pixel stage reading a generic that a two-stream geometry shader
 * captures in part on stream 0: both sides name the split pieces alike,
 * so the three stages link and the point is drawn in the captured colour.
 */
TEST_F(GLShaderStageMesa, PixelStageReadsAPieceCapturedByATwoStreamGeometryShader)
{
   StartStages(GLTestNeeds::VertexStreams);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLTestStage vs, gs, ps;
   GLTest_TranslateStage(&vs, kTwoStreamVS);
   GLTest_TranslateStage(&gs, kTwoStreamGS);
   GLTest_TranslateStage(&ps, "FRAG\nDCL IN[0], GENERIC[0], CONSTANT\nDCL OUT[0], COLOR\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   GLStreamOutElement elements[2] = {};
   elements[0] = {0, 1, 0x3, {}, 0};
   elements[1] = {1, 2, 0x3, {}, 1};
   const uint32_t strides[4] = {8, 8, 0, 0};
   GLStreamOut *so = GLStreamOut_Define(2, 4, 0, strides, elements);
   ASSERT_NE(so, nullptr);
   /* With enhanced layouts the pieces also get locations; without, names alone match them. */
   for (bool enhanced : {true, false}) {
      SCOPED_TRACE(enhanced ? "enhanced layouts" : "no enhanced layouts");
      uint8_t hostHas = keshExt_GL_ARB_enhanced_layouts.present;
      keshExt_GL_ARB_enhanced_layouts.present = enhanced && hostHas;
      GLTestCaptureTexts t = GLTest_CaptureTexts(&vs.shader, &gs.shader, so);
      GLShaderStageBuild b;
      memset(&b, 0, sizeof b);
      b.stage = URGO_STAGE_FRAG;
      b.shader = &ps.shader;
      b.previous = &gs.shader.usage;
      b.streamOut = so;
      std::string psText = GLTest_StageText(b);
      keshExt_GL_ARB_enhanced_layouts.present = hostHas;
      EXPECT_EQ(GLTest_ValidateStage(psText, ".frag"), "") << psText;

      GLShaderProgram prog;
      ASSERT_TRUE(GLTest_LinkCapture(&prog, &vs.shader, &gs.shader, so, t,
                                     t.gs + "\n----\n" + psText, psText.c_str()));

      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog.program);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[0]"), 1.0f / 16, 1.0f / 16, 0,
                       1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[1]"), 0, 1, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog.program, "C[2]"), 1, 0, 0, 1);
      kesh_glDrawArrays(GL_POINTS, 0, 1);
      GLTestColourCount drawn = GLTest_CountColour(*target, 0x00FF00FFu);
      int green = drawn.matching, other = drawn.other;
      EXPECT_EQ(green, 1) << t.gs << "\n----\n" << psText;
      EXPECT_EQ(other, 0);
      GLTest_DropProgram(prog.program, rectProgram);
   }
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&gs.shader);
   GLShader_FreeTranslation(&ps.shader);
   GLStreamOut_Release(so);
}

}  // namespace
}  // namespace nvltest
