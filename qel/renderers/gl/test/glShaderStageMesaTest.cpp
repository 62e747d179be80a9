/*
 * Assembled GLSL stages on llvmpipe under Xvfb: a translated vertex and
 * pixel program, each put together as a whole stage, compile and link in
 * a real driver, and the value written by the vertex side arrives at the
 * pixel side through the named varyings.
 */
#include "glContextFixture.h"

#include <string>

#include "GLShaderURGOCommon.h"
#include "qelMemMgr.h"
#include "urgoText.h"

namespace nvltest {
namespace {

struct Stage {
   GLShader shader;
   std::string text;
};

void
Translate(Stage *s, const char *program)
{
   memset(&s->shader, 0, sizeof s->shader);
   uint32_t *w = UrgoText_Parse(program, nullptr, nullptr);
   ASSERT_NE(w, nullptr) << program;
   bool ok = GLShader_TranslateURGO(&s->shader, w[1] & 0xF, w, nullptr);
   UrgoProgram_Free(w);
   ASSERT_TRUE(ok) << program;
}

void
Assemble(Stage *s, const GLShaderUsage *previous, const GLShaderUsage *pixel)
{
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = s->shader.stage;
   b.shader = &s->shader;
   b.previous = previous;
   b.pixel = pixel;
   char *front = GLShaderURGO_BuildStage(&b);
   s->text = std::string(front) + s->shader.declText + s->shader.bodyText;
   QELMemMgr_Free(QELMemKind_GLTransient, front);
}

class GLShaderStageMesa : public GLContextFixture {};

TEST_F(GLShaderStageMesa, VaryingWrittenByTheVertexStageColoursThePoint)
{
   StartContext();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   GLShader_InitOpcodeTable();
   struct {
      const char *name;
      const char *interpolation;
   } cases[] = {
      {"perspective", "PERSPECTIVE"},
      {"flat", "CONSTANT"},
      {"linear", "LINEAR"},
   };
   for (const auto &c : cases) {
      Stage vs, ps;
      Translate(&vs, "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL CONST[0..1]\n"
                     "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n2: RET\n");
      Translate(&ps, (std::string("FRAG\nDCL IN[0], GENERIC[0], ") + c.interpolation +
                      "\nDCL OUT[0], COLOR\n0: MOV OUT[0], IN[0]\n1: RET\n")
                        .c_str());
      ASSERT_FALSE(HasFatalFailure());
      Assemble(&vs, nullptr, &ps.shader.usage);
      Assemble(&ps, &vs.shader.usage, nullptr);
      GLuint prog = GLTest_LinkProgram(vs.text.c_str(), ps.text.c_str());
      GLShader_FreeTranslation(&vs.shader);
      GLShader_FreeTranslation(&ps.shader);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      GLState_UseProgram(prog);
      /* The point's centre lies inside exactly one pixel of the 16 x 16 target. */
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[0]"), 1.0f / 16, 1.0f / 16, 0, 1);
      kesh_glUniform4f(kesh_glGetUniformLocation(prog, "C[1]"), 0, 1, 0, 1);
      kesh_glDrawArrays(GL_POINTS, 0, 1);
      int green = 0, other = 0;
      for (int y = 0; y < 16; y++) {
         for (int x = 0; x < 16; x++) {
            uint32_t p = target->Pixel(x, y);
            green += p == 0x00FF00FFu;
            other += p != 0x00FF00FFu && p != 0;
         }
      }
      EXPECT_EQ(green, 1) << c.name << "\n" << vs.text << "\n----\n" << ps.text;
      EXPECT_EQ(other, 0) << c.name;
      GLState_UseProgram(rectProgram);
      GLState_ForgetProgram(prog);
      kesh_glDeleteProgram(prog);
   }
}

}  // namespace
}  // namespace nvltest
