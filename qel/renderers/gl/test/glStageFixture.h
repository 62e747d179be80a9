/*
 * URGO texts translated and put together as whole GLSL stages the way the
 * program code builds them, checked by glslangValidator, linked on the
 * Mesa context and, for stream output, keyed and linked with their
 * feedback names and run once with the rasterizer off to read back what
 * the feedback buffers caught.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glContextFixture.h"

#include <string.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "qelMemMgr.h"
#include "testSupport.h"
#include "urgoText.h"

namespace nvltest {

/* What a stage test needs of the host beyond a context. */
enum class GLTestNeeds { Context, Tessellation, VertexStreams };

class GLStageFixture : public GLContextFixture {
protected:
   /*
    * Starts the context and the opcode table, skipping where the host lacks
    * what needs names; the test goes on only without a failure or skip.
    */
   void StartStages(GLTestNeeds needs = GLTestNeeds::Context)
   {
      StartContext();
      if (HasFatalFailure() || IsSkipped()) {
         return;
      }
      if (needs == GLTestNeeds::Tessellation && !keshExt_GL_ARB_tessellation_shader.present) {
         GTEST_SKIP() << "no tessellation";
      }
      if (needs == GLTestNeeds::VertexStreams &&
          (!keshExt_GL_ARB_gpu_shader5.present || !glManager.glsl400)) {
         GTEST_SKIP() << "no vertex streams";
      }
      GLShader_InitOpcodeTable();
   }
};

/* Pixels of a 16 x 16 target in one colour, and the other drawn ones. */
struct GLTestColourCount {
   int matching = 0;
   int other = 0;
};

inline GLTestColourCount
GLTest_CountColour(const GLTestTarget &target, uint32_t colour)
{
   GLTestColourCount n;
   for (int y = 0; y < 16; y++) {
      for (int x = 0; x < 16; x++) {
         uint32_t p = target.Pixel(x, y);
         n.matching += p == colour;
         n.other += p != colour && p != 0;
      }
   }
   return n;
}

struct GLTestStage {
   GLShader shader;
   std::string text;
};

/* Parses and translates a URGO text into shader; false where either step fails. */
inline bool
GLTest_TranslateText(GLShader *shader, const char *program)
{
   memset(shader, 0, sizeof *shader);
   uint32_t *w = UrgoText_Parse(program, nullptr, nullptr);
   if (w == nullptr) {
      return false;
   }
   bool ok = GLShader_TranslateURGO(shader, w[1] & 0xF, w, nullptr);
   UrgoProgram_Free(w);
   return ok;
}

/* Translates program into s; a fatal failure where it does not parse or translate. */
inline void
GLTest_TranslateStage(GLTestStage *s, const std::string &program)
{
   ASSERT_TRUE(GLTest_TranslateText(&s->shader, program.c_str())) << program;
}

/* The text of one stage as the program code builds it. */
inline std::string
GLTest_StageText(const GLShaderStageBuild &b)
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

/*
 * s's stage text as the program code builds it after previous and before
 * pixel, kept in s->text; geometryFollows where a geometry stage comes next.
 */
inline void
GLTest_AssembleStage(GLTestStage *s, const GLShaderUsage *previous, const GLShaderUsage *pixel,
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
}

/* A vertex and a pixel stage assembled for each other, texts in vs->text and ps->text. */
inline void
GLTest_AssembleVertexPixel(GLTestStage *vs, GLTestStage *ps, bool geometryFollows = false)
{
   GLTest_AssembleStage(vs, nullptr, &ps->shader.usage, geometryFollows);
   GLTest_AssembleStage(ps, &vs->shader.usage, nullptr);
}

/* glslangValidator's verdict on one stage (extension names it); empty when it accepts it. */
inline std::string
GLTest_ValidateStage(const std::string &text, const char *extension)
{
   if (!HaveProgram("glslangValidator")) {
      return std::string();
   }
   TempDir dir;
   std::string path = dir.Join(std::string("stage") + extension);
   EXPECT_TRUE(WriteFile(path, text));
   std::string out;
   int rc = RunShell("glslangValidator " + path + " 2>&1", &out);
   return rc == 0 ? std::string() : out;
}

/* Links prog (its stages attached), expecting it to link; shown goes with the driver's log. */
inline bool
GLTest_LinkStages(GLuint prog, const std::string &shown)
{
   kesh_glLinkProgram(prog);
   GLint ok = 0;
   kesh_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
   char info[2048] = "";
   kesh_glGetProgramInfoLog(prog, sizeof info, nullptr, info);
   EXPECT_TRUE(ok) << info << "\n" << shown;
   return ok != 0;
}

/* A vertex, hull, domain and pixel program of the given texts, expected to link. */
inline GLuint
GLTest_LinkTessellation(const std::string &vs, const std::string &hs, const std::string &ds,
                        const std::string &fs)
{
   GLuint prog = kesh_glCreateProgram();
   const std::string *sources[4] = {&vs, &hs, &ds, &fs};
   const GLenum kinds[4] = {GL_VERTEX_SHADER, GL_TESS_CONTROL_SHADER, GL_TESS_EVALUATION_SHADER,
                            GL_FRAGMENT_SHADER};
   for (int i = 0; i < 4; i++) {
      GLTest_AttachShader(prog, kinds[i], sources[i]->c_str());
   }
   GLTest_LinkStages(prog, "hull:\n" + hs + "\ndomain:\n" + ds);
   return prog;
}

/* Puts restore (the fixture's own program) back in use and deletes prog, forgotten first. */
inline void
GLTest_DropProgram(GLuint prog, GLuint restore)
{
   GLState_UseProgram(restore);
   GLState_ForgetProgram(prog);
   kesh_glDeleteProgram(prog);
}

struct GLTestTessellationTexts {
   std::string vs, hs, ds, ps;
};

/*
 * The four stages of a tessellated draw as the program code's stage loop
 * builds them, hull outputs restored after it as that code does. With
 * domainReadsHull the domain stage takes its layout from the hull.
 */
inline GLTestTessellationTexts
GLTest_TessellationTexts(GLTestStage *vs, GLTestStage *hs, GLTestStage *ds, GLTestStage *ps,
                         bool domainReadsHull)
{
   GLTestTessellationTexts t;
   uint32_t hullOutputs = hs->shader.usage.outputDeclCount;
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.tessellation = true;
   b.pixel = &ps->shader.usage;
   b.domainControlPoints = hs->shader.outputControlPoints;
   b.stage = URGO_STAGE_VERT;
   b.shader = &vs->shader;
   t.vs = GLTest_StageText(b);
   b.stage = URGO_STAGE_HULL;
   b.shader = &hs->shader;
   b.previous = &vs->shader.usage;
   b.domain = &ds->shader.usage;
   t.hs = GLTest_StageText(b);
   b.stage = URGO_STAGE_DOMA;
   b.shader = &ds->shader;
   b.previous = &hs->shader.usage;
   b.domain = nullptr;
   b.hull = domainReadsHull ? &hs->shader : nullptr;
   t.ds = GLTest_StageText(b);
   hs->shader.usage.outputDeclCount = hullOutputs;
   b.stage = URGO_STAGE_FRAG;
   b.shader = &ps->shader;
   b.previous = &ds->shader.usage;
   b.hull = nullptr;
   b.tessellation = false;
   t.ps = GLTest_StageText(b);
   return t;
}

/*
 * The four stages' texts into t and a program of them, expected to link;
 * the translations are freed once the texts are built and linked.
 */
inline GLuint
GLTest_BuildTessellation(GLTestStage *vs, GLTestStage *hs, GLTestStage *ds, GLTestStage *ps,
                         bool domainReadsHull, GLTestTessellationTexts *t)
{
   *t = GLTest_TessellationTexts(vs, hs, ds, ps, domainReadsHull);
   GLuint prog = GLTest_LinkTessellation(t->vs, t->hs, t->ds, t->ps);
   for (GLTestStage *st : {vs, hs, ds, ps}) {
      GLShader_FreeTranslation(&st->shader);
   }
   return prog;
}

struct GLTestCaptureTexts {
   std::string vs, gs;
};

/*
 * The vertex and, where gs is not null, geometry stage of a captured
 * draw; the last of them captures into so.
 */
inline GLTestCaptureTexts
GLTest_CaptureTexts(GLShader *vs, GLShader *gs, GLStreamOut *so)
{
   GLTestCaptureTexts t;
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = URGO_STAGE_VERT;
   b.shader = vs;
   b.geometryFollows = gs != nullptr;
   b.streamOut = gs != nullptr ? nullptr : so;
   t.vs = GLTest_StageText(b);
   if (gs != nullptr) {
      b.stage = URGO_STAGE_GEOM;
      b.shader = gs;
      b.previous = &vs->usage;
      b.geometryFollows = false;
      b.streamOut = so;
      t.gs = GLTest_StageText(b);
   }
   return t;
}

/*
 * A new program in prog, keyed by the stages and so, their texts (and
 * pixel's where it is not null) attached and the feedback names set as the
 * program code sets them; expected to link, with shown next to the
 * driver's log where it does not.
 */
inline bool
GLTest_LinkCapture(GLShaderProgram *prog, GLShader *vs, GLShader *gs, GLStreamOut *so,
                   const GLTestCaptureTexts &t, const std::string &shown,
                   const char *pixel = nullptr)
{
   memset(prog, 0, sizeof *prog);
   prog->program = kesh_glCreateProgram();
   prog->key.shaders[0] = vs;
   prog->key.shaders[2] = gs;
   prog->key.streamOut = so;
   GLTest_AttachShader(prog->program, GL_VERTEX_SHADER, t.vs.c_str());
   if (gs != nullptr) {
      GLTest_AttachShader(prog->program, GL_GEOMETRY_SHADER, t.gs.c_str());
   }
   if (pixel != nullptr) {
      GLTest_AttachShader(prog->program, GL_FRAGMENT_SHADER, pixel);
   }
   GLShader_SetFeedbackVaryings(prog);
   return GLTest_LinkStages(prog->program, shown);
}

/*
 * Draws one point with the current program and the rasterizer off into
 * `count` feedback buffers of `floats` floats each, filled with -1 first;
 * what each buffer holds afterwards.
 */
inline std::vector<std::vector<float>>
GLTest_CapturePoint(int count, size_t floats)
{
   std::vector<GLuint> buffers(count);
   kesh_glGenBuffers(count, buffers.data());
   const std::vector<float> fill(floats, -1.0f);
   for (int i = 0; i < count; i++) {
      kesh_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[i]);
      kesh_glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, fill.size() * 4, fill.data(),
                        GL_STATIC_DRAW);
      kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, buffers[i]);
   }
   kesh_glEnable(GL_RASTERIZER_DISCARD);
   kesh_glBeginTransformFeedback(GL_POINTS);
   kesh_glDrawArrays(GL_POINTS, 0, 1);
   kesh_glEndTransformFeedback();
   kesh_glDisable(GL_RASTERIZER_DISCARD);
   std::vector<std::vector<float>> got(count, std::vector<float>(floats));
   for (int i = 0; i < count; i++) {
      kesh_glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, buffers[i]);
      kesh_glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, floats * 4, got[i].data());
      kesh_glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, 0);
   }
   kesh_glDeleteBuffers(count, buffers.data());
   return got;
}

}  // namespace nvltest
