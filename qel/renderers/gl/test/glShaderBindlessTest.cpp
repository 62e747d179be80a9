/*
 * Samplers past a stage's texture units on a host with bindless textures:
 * the assembled stage declares them as bindless samplers and reaches them
 * through the same access macros, and glslangValidator (which knows the
 * extension) accepts the text. No driver here has the extension, so the
 * texts are all that can be checked.
 */
/* First: gtest before the X headers that GL brings in. */
#include "glStageFixture.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GLManager.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"
#include "qelMemEnvironment.h"
#include "qelMemMgr.h"
#include "testSupport.h"
#include "urgoText.h"

namespace {

/* A current desktop driver's extensions, bindless textures when asked, and the stage's units. */
void
SetHost(bool bindless, int32_t units)
{
   memset(&glManager, 0, sizeof glManager);
   glManager.glsl400 = true;
   glManager.maxVertexAttribs = 16;
   glManager.hasTextureSwizzle = true;
   glManager.maxVertexTextureUnits = units;
   glManager.maxFragmentTextureUnits = units;
   for (KeshGLExtension *e : {&keshExt_GL_ARB_shader_bit_encoding, &keshExt_GL_ARB_gpu_shader5,
                              &keshExt_GL_ARB_shading_language_packing,
                              &keshExt_GL_ARB_texture_query_levels,
                              &keshExt_GL_ARB_shading_language_420pack}) {
      e->present = 1;
   }
   keshExt_GL_ARB_bindless_texture.present = bindless ? 1 : 0;
   GLShader_InitOpcodeTable();
}

/* The whole stage text, or empty when the translation fails. */
std::string
BuildStage(const char *program)
{
   uint32_t *w = UrgoText_Parse(program, nullptr, nullptr);
   EXPECT_NE(w, nullptr) << program;
   if (w == nullptr) {
      return std::string();
   }
   GLShader shader;
   memset(&shader, 0, sizeof shader);
   bool ok = GLShader_TranslateURGO(&shader, w[1] & 0xF, w, nullptr);
   UrgoProgram_Free(w);
   EXPECT_TRUE(ok) << program;
   if (!ok) {
      return std::string();
   }
   uint8_t classes[128];
   memset(classes, 0x80, sizeof classes);   /* a view bound in every slot */
   GLShaderStageBuild b;
   memset(&b, 0, sizeof b);
   b.stage = shader.stage;
   b.shader = &shader;
   b.resourceClasses = classes;
   char *front = GLShaderURGO_BuildStage(&b);
   std::string text = std::string(front) + shader.declText + shader.bodyText;
   QELMemMgr_Free(QELMemKind_GLTransient, front);
   GLShader_FreeTranslation(&shader);
   return text;
}

/* Four combinations: two samples, a fetch, a sample; the last two past two units. */
const char kPixel[] =
   "FRAG\nDCL OUT[0], COLOR\nDCL RES[0], TYPED, 2D, FLOAT\nDCL RES[1], TYPED, 2D, FLOAT\n"
   "DCL RES[2], TYPED, 2D, FLOAT\nDCL RES[3], TYPED, 2D, FLOAT\nDCL SAMP[0]\nDCL TEMP[0..1]\n"
   "0: SAMPLE TEMP[1], TEMP[0], RES[0], SAMP[0]\n1: SAMPLE TEMP[1], TEMP[0], RES[1], SAMP[0]\n"
   "2: LOAD TEMP[1], TEMP[0], RES[2]\n3: SAMPLE OUT[0], TEMP[0], RES[3], SAMP[0]\n4: RET\n";

const char kVertex[] =
   "VERT\nDCL IN[0], POSITION\nDCL OUT[0], POSITION\nDCL RES[0], TYPED, 2D, FLOAT\n"
   "DCL RES[1], TYPED, 2D, FLOAT\nDCL TEMP[0]\n0: LOAD TEMP[0], IN[0], RES[0]\n"
   "1: LOAD OUT[0], TEMP[0], RES[1]\n2: RET\n";

TEST(GLShaderBindless, SamplersPastTheStageUnitsAreBindless)
{
   struct {
      const char *name;
      const char *program;
      const char *ext;
      bool bindless;
      int32_t units;
      std::vector<std::string> present, absent;
   } cases[] = {
      {"pixel samplers past two units",
       kPixel,
       ".frag",
       true,
       2,
       {"#extension GL_ARB_bindless_texture : enable\n", "\nuniform sampler2D S0;\n",
        "\nuniform sampler2D S1;\n", "\nlayout(bindless_sampler) uniform sampler2D S2;\n",
        "\nlayout(bindless_sampler) uniform sampler2D S3;\n", "LOAD_2D(R[0],S2,",
        "SAMPLE_2D(R[0],S3,"},
       {"layout(bindless_sampler) uniform sampler2D S0;",
        "layout(bindless_sampler) uniform sampler2D S1;"}},
      {"vertex sampler past one unit",
       kVertex,
       ".vert",
       true,
       1,
       {"\nuniform sampler2D SV0;\n", "\nlayout(bindless_sampler) uniform sampler2D SV1;\n",
        "LOAD_2D(R[0],SV1,"},
       {"layout(bindless_sampler) uniform sampler2D SV0;"}},
      {"within the units nothing is bindless",
       kPixel,
       ".frag",
       true,
       16,
       {"\nuniform sampler2D S3;\n"},
       {"layout(bindless_sampler)"}},
      {"without the extension samplers stay plain",
       kPixel,
       ".frag",
       false,
       2,
       {"\nuniform sampler2D S2;\n", "\nuniform sampler2D S3;\n"},
       {"layout(bindless_sampler)", "GL_ARB_bindless_texture"}},
   };
   for (const auto &c : cases) {
      SetHost(c.bindless, c.units);
      std::string text = BuildStage(c.program);
      for (const std::string &p : c.present) {
         EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
      }
      for (const std::string &p : c.absent) {
         EXPECT_EQ(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
      }
      EXPECT_EQ(nvltest::GLTest_ValidateStage(text, c.ext), "") << c.name << "\n" << text;
   }
}

}  // namespace
