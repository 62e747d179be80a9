/*
 * Clip distances of a translated vertex program drawn on llvmpipe: each
 * declared component of a clip-distance register is a distance of its
 * own, enabled through the shader's clip-distance mask, so a quad whose
 * distance goes negative over its left half keeps its right half only.
 */
#include "glStageFixture.h"

#include <string>

namespace nvltest {
namespace {

class GLClipDistanceMesa : public GLContextFixture {};

std::string
AssembleStage(GLTestStage *s, const GLShaderUsage *previous, const GLShaderUsage *pixel,
              bool geometryFollows = false)
{
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = s->shader.stage;
   b.shader = &s->shader;
   b.previous = previous;
   b.pixel = pixel;
   b.geometryFollows = geometryFollows;
   s->text = GLTest_StageText(b);
   return s->text;
}

/* Columns of the 16 x 16 target holding a drawn pixel, the number drawn and how many are green. */
void
ReadColumns(const GLTestTarget &target, uint32_t *columns, int *pixels, int *green)
{
   *columns = 0;
   *pixels = 0;
   *green = 0;
   for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
         if (target.Pixel(x, y) != 0) {
            *columns |= 1u << x;
            (*pixels)++;
            *green += target.Pixel(x, y) == 0x00FF00FFu;
         }
      }
   }
}

TEST_F(GLClipDistanceMesa, EveryDeclaredComponentClipsOnItsOwn)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   /* IN[0] is the quad's corner: x runs -1 to 1 left to right, w is 1. */
   struct {
      const char *name;
      const char *declarations;
      const char *writes;
      uint32_t mask;
      uint32_t columns;
      bool pixelReadsDistance;   /* green from the second component, else constant green */
   } cases[] = {
      {"second component clips the left half", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].wxww\n", 0x3, 0xFF00, false},
      {"first component clips the right half", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].x, -IN[0].xxxx\n2: MOV OUT[1].y, IN[0].wwww\n", 0x3, 0x00FF, false},
      {"fourth of four clips the left half", "DCL OUT[1], CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1], IN[0].wwwx\n", 0xF, 0xFF00, false},
      {"second register follows the first one's components",
       "DCL OUT[1].xy, CLIP_DISTANCE[0]\nDCL OUT[2].x, CLIP_DISTANCE[1]\n",
       "1: MOV OUT[1].xy, IN[0].wwww\n2: MOV OUT[2].x, IN[0].xxxx\n", 0x7, 0xFF00, false},
      {"distances positive everywhere keep the whole quad", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].wwww\n", 0x3, 0xFFFF, false},
      {"pixel stage reads the second component it was given", "DCL OUT[1].xy, CLIP_DISTANCE[0]\n",
       "1: MOV OUT[1].xy, IN[0].xwww\n", 0x3, 0xFF00, true},
   };
   static const float kCorners[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
   GLuint vbo = 0;
   kesh_glGenBuffers(1, &vbo);
   kesh_glBindBuffer(GL_ARRAY_BUFFER, vbo);
   kesh_glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
   for (const auto &c : cases) {
      GLTestStage vs, ps;
      GLTest_TranslateStage(&vs, std::string("VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n") +
                                    c.declarations + "0: MOV OUT[0], IN[0]\n" + c.writes +
                                    "9: RET\n");
      GLTest_TranslateStage(&ps, c.pixelReadsDistance
                                    ? "FRAG\nDCL IN[0].xy, CLIP_DISTANCE[0], LINEAR\n"
                                      "DCL OUT[0], COLOR\nDCL CONST[0]\n"
                                      "0: MOV OUT[0], CONST[0]\n1: MOV OUT[0].y, IN[0].yyyy\n"
                                      "2: RET\n"
                                    : "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                                      "0: MOV OUT[0], CONST[0]\n1: RET\n");
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_EQ(vs.shader.clipDistanceMask, c.mask) << c.name;
      AssembleStage(&vs, nullptr, &ps.shader.usage);
      AssembleStage(&ps, &vs.shader.usage, nullptr);
      EXPECT_EQ(GLTest_ValidateStage(vs.text, ".vert"), "") << c.name << "\n" << vs.text;
      EXPECT_EQ(GLTest_ValidateStage(ps.text, ".frag"), "") << c.name << "\n" << ps.text;
      char attrib[16];
      ASSERT_TRUE(GLShaderURGO_AttribName(&vs.shader.usage, 0, attrib, sizeof attrib));
      GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
      GLShader_FreeTranslation(&vs.shader);
      GLShader_FreeTranslation(&ps.shader);
      GLint loc = kesh_glGetAttribLocation(prog, attrib);
      ASSERT_GE(loc, 0) << c.name << "\n" << vs.text;
      kesh_glVertexAttribPointer((GLuint)loc, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
      kesh_glEnableVertexAttribArray((GLuint)loc);
      for (uint32_t i = 0; i < 8; i++) {
         if ((c.mask >> i) & 1) {
            kesh_glEnable(GL_CLIP_DISTANCE0 + i);
         }
      }
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, c.pixelReadsDistance ? 0 : 1,
                       0, 1);
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      uint32_t columns;
      int pixels, green;
      ReadColumns(*target, &columns, &pixels, &green);
      EXPECT_EQ(columns, c.columns) << c.name << "\n" << vs.text;
      EXPECT_EQ(pixels, 16 * __builtin_popcount(c.columns)) << c.name;
      EXPECT_EQ(green, pixels) << c.name << "\n" << ps.text;
      for (uint32_t i = 0; i < 8; i++) {
         kesh_glDisable(GL_CLIP_DISTANCE0 + i);
      }
      kesh_glDisableVertexAttribArray((GLuint)loc);
      GLState_UseProgram(rectProgram);
      GLState_ForgetProgram(prog);
      kesh_glDeleteProgram(prog);
   }
   kesh_glBindBuffer(GL_ARRAY_BUFFER, 0);
   kesh_glDeleteBuffers(1, &vbo);
}

/* A geometry stage writes each component of its clip-distance register from the emit macro. */
TEST_F(GLClipDistanceMesa, GeometryStageWritesEveryComponent)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   GLTestStage vs, gs, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\n"
                              "0: MOV OUT[0], IN[0]\n1: RET\n");
   GLTest_TranslateStage(&gs, "GEOM\nPROPERTY GS_INPUT_PRIMITIVE POINT\n"
                              "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
                              "PROPERTY GS_MAX_OUTPUT_VERTICES 3\n"
                              "DCL IN[][1][0], POSITION\nDCL OUT[0], POSITION\n"
                              "DCL OUT[1].xy, CLIP_DISTANCE[0]\n"
                              "0: MOV OUT[0], IN[0][0]\n1: MOV OUT[1].xy, IN[0][0].wxww\n"
                              "2: EMIT_STREAM STREAM[0]\n3: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   EXPECT_EQ(gs.shader.clipDistanceMask, 0x3u);
   AssembleStage(&vs, nullptr, &ps.shader.usage, true);
   AssembleStage(&gs, &vs.shader.usage, &ps.shader.usage);
   EXPECT_EQ(GLTest_ValidateStage(gs.text, ".geom"), "") << gs.text;
   EXPECT_NE(gs.text.find("gl_ClipDistance[1] = O[1].y;"), std::string::npos) << gs.text;
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&gs.shader);
   GLShader_FreeTranslation(&ps.shader);
}

/*
 * The point-sprite geometry stage generated behind a vertex program gets
 * every clip-distance component of it: a point whose second distance is
 * negative is not drawn, one with both positive is.
 */
TEST_F(GLClipDistanceMesa, GeneratedSpriteGeometryPassesEveryComponent)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   struct {
      const char *name;
      float second;
      bool drawn;
   } cases[] = {
      {"both distances positive draw the point", 1, true},
      {"a negative second distance clips the point", -1, false},
   };
   GLTestStage vs, ps;
   GLTest_TranslateStage(&vs, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], PSIZE\n"
                              "DCL OUT[2].xy, CLIP_DISTANCE[0]\nDCL CONST[0..2]\n"
                              "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1].wwww\n"
                              "2: MOV OUT[2].xy, CONST[2]\n3: RET\n");
   GLTest_TranslateStage(&ps, "FRAG\nDCL OUT[0], COLOR\nDCL CONST[0]\n"
                              "0: MOV OUT[0], CONST[0]\n1: RET\n");
   ASSERT_FALSE(HasFatalFailure());
   AssembleStage(&vs, nullptr, &ps.shader.usage, true);
   AssembleStage(&ps, &vs.shader.usage, nullptr);
   char *gs = GLShaderURGO_BuildPointSpriteGS(&vs.shader, &ps.shader.usage, true, false);
   ASSERT_NE(gs, nullptr);
   std::string gsText = gs;
   QELMemMgr_Free(QELMemKind_GLTransient, gs);
   EXPECT_EQ(GLTest_ValidateStage(vs.text, ".vert"), "") << vs.text;
   EXPECT_EQ(GLTest_ValidateStage(gsText, ".geom"), "") << gsText;
   uint32_t mask = vs.shader.clipDistanceMask;
   EXPECT_EQ(mask, 0x3u);
   GLuint prog = kesh_glCreateProgram();
   GLTest_AttachShader(prog, GL_VERTEX_SHADER, vs.text.c_str());
   GLTest_AttachShader(prog, GL_GEOMETRY_SHADER, gsText.c_str());
   GLTest_AttachShader(prog, GL_FRAGMENT_SHADER, ps.text.c_str());
   GLTest_LinkStages(prog, "vertex:\n" + vs.text + "\ngeometry:\n" + gsText);
   GLShader_FreeTranslation(&vs.shader);
   GLShader_FreeTranslation(&ps.shader);
   for (const auto &c : cases) {
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      for (uint32_t i = 0; i < 8; i++) {
         if ((mask >> i) & 1) {
            kesh_glEnable(GL_CLIP_DISTANCE0 + i);
         }
      }
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 0, 0, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0, 0, 0, 10.0f);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[2]"), 1, c.second, 0, 0);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "FC[0]"), 0, 1, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "ViewportDimension"), 0, 0, 16, 16);
      kesh_glDrawArrays(GL_POINTS, 0, 1);
      for (uint32_t i = 0; i < 8; i++) {
         kesh_glDisable(GL_CLIP_DISTANCE0 + i);
      }
      uint32_t columns;
      int pixels, green;
      ReadColumns(*target, &columns, &pixels, &green);
      EXPECT_EQ(pixels > 0, c.drawn) << c.name << " (" << pixels << " pixels)\n" << gsText;
      EXPECT_EQ(green, pixels) << c.name;
   }
   GLState_UseProgram(rectProgram);
   GLState_ForgetProgram(prog);
   kesh_glDeleteProgram(prog);
}

}  // namespace
}  // namespace nvltest
