/*
 * Stream output on llvmpipe under Xvfb. A geometry shader writing two
 * streams: outputs other than the generic ones (position, a colour, a clip
 * distance, the layer) captured on stream 1 land in stream 1's feedback
 * buffer as the shader wrote them, while stream 0 keeps capturing its own
 * output. One stream: parts of a colour, the fog or the components of a
 * clip distance are captured as parts, from the vertex or a geometry
 * shader. Every stage text also passes
 * glslangValidator.
 */
#include "glStageFixture.h"

#include <string>
#include <vector>

#include "GLContext.h"
#include "GLShaderURGOCommon.h"
#include "keshGL.h"

namespace nvltest {
namespace {

const char kVS[] = "VERT\nDCL OUT[0], POSITION\nDCL CONST[0..0]\n0: MOV OUT[0], CONST[0]\n1: RET\n";

/*
 * Every output written before each emit: stream 0 carries the generic,
 * stream 1 the rest. Stream 0's vertex has other values in the outputs
 * stream 1 captures, so that a copy made for the wrong stream shows.
 */
const char kGS[] =
   "GEOM\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], COLOR[0]\n"
   "DCL OUT[3], CLIP_DISTANCE[0]\nDCL OUT[4], LAYER\nDCL CONST[0..5]\n"
   "PROPERTY GS_INPUT_PRIMITIVE POINT\nPROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\n"
   "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_1\nPROPERTY GS_MAX_OUTPUT_VERTICES 2\n"
   "0: MOV OUT[0], CONST[5]\n1: MOV OUT[1], CONST[1]\n2: MOV OUT[2], CONST[5]\n"
   "3: MOV OUT[3], CONST[5]\n4: MOV OUT[4], CONST[5]\n5: EMIT_STREAM STREAM[0]\n"
   "6: MOV OUT[0], CONST[0]\n7: MOV OUT[2], CONST[2]\n8: MOV OUT[3], CONST[3]\n"
   "9: MOV OUT[4], CONST[4]\n10: EMIT_STREAM STREAM[1]\n11: RET\n";

/* The constants; the layer is an integer output, so its bits come back unchanged. */
const float kConst[6][4] = {
   {0.25f, -0.5f, 0.75f, 1.0f}, {1, 2, 3, 4}, {5, 6, 7, 8}, {-9, 10, 11, 12}, {2, 0, 0, 0},
   {0, 0, 0, 1},
};

struct Piece {
   uint32_t reg;
   uint8_t mask;
};

/*
 * Adds a capture element for each piece to `elements` and the constants it
 * captures to `want`; register r is written from constant source[r], or
 * from constant r where source is null.
 */
void
AddPieces(const std::vector<Piece> &pieces, uint32_t stream, uint32_t buffer,
          std::vector<GLStreamOutElement> *elements, std::vector<float> *want,
          const uint32_t *source = nullptr)
{
   for (const Piece &p : pieces) {
      elements->push_back({stream, p.reg, p.mask, {}, buffer});
      const float *value = kConst[source != nullptr ? source[p.reg] : p.reg];
      for (int k = 0; k < 4; k++) {
         if (p.mask & (1u << k)) {
            want->push_back(value[k]);
         }
      }
   }
}

class GLStreamCaptureMesa : public GLStageFixture {};

TEST_F(GLStreamCaptureMesa, OutputsCapturedOnStreamOneReadBackAsWritten)
{
   StartStages(GLTestNeeds::VertexStreams);
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      std::vector<Piece> stream1;
   } cases[] = {
      {"position", {{0, 0xF}}},
      {"position split into xy and zw", {{0, 0x3}, {0, 0xC}}},
      {"two components of a colour", {{2, 0x6}}},
      {"one clip distance", {{3, 0x2}}},
      {"the layer", {{4, 0x1}}},
      {"position, colour, clip distance and layer together",
       {{4, 0x1}, {0, 0xF}, {3, 0x1}, {2, 0x9}}},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      GLShader vs, gs;
      ASSERT_TRUE(GLTest_TranslateText(&vs, kVS));
      ASSERT_TRUE(GLTest_TranslateText(&gs, kGS));
      std::vector<GLStreamOutElement> elements;
      elements.push_back({0, 1, 0xF, {}, 0});
      std::vector<float> want;
      AddPieces(c.stream1, 1, 1, &elements, &want);
      const uint32_t strides[4] = {16, (uint32_t)(want.size() * 4), 0, 0};
      GLStreamOut *so =
         GLStreamOut_Define((uint32_t)elements.size(), 4, 0, strides, elements.data());
      ASSERT_NE(so, nullptr);

      GLTestCaptureTexts t = GLTest_CaptureTexts(&vs, &gs, so);
      const std::string &gsText = t.gs;
      EXPECT_EQ(GLTest_ValidateStage(t.vs, ".vert"), "") << t.vs;
      EXPECT_EQ(GLTest_ValidateStage(gsText, ".geom"), "") << gsText;

      GLShaderProgram prog;
      if (GLTest_LinkCapture(&prog, &vs, &gs, so, t, gsText)) {
         GLState_UseProgram(prog.program);
         for (int r = 0; r < 6; r++) {
            char uniform[16];
            snprintf(uniform, sizeof uniform, "GC[%d]", r);
            kesh_glUniform4fv(kesh_glGetUniformLocation(prog.program, uniform), 1, kConst[r]);
         }
         std::vector<std::vector<float>> got = GLTest_CapturePoint(2, 16);
         for (int k = 0; k < 4; k++) {
            EXPECT_EQ(got[0][k], kConst[1][k]) << "stream 0 component " << k;
         }
         EXPECT_EQ(got[0][4], -1.0f) << "stream 0 wrote past its vertex";
         for (size_t k = 0; k < 16; k++) {
            float expected = k < want.size() ? want[k] : -1.0f;
            EXPECT_EQ(got[1][k], expected) << "stream 1 component " << k << "\n" << gsText;
         }
         GLState_UseProgram(rectProgram);
      }
      GLState_ForgetProgram(prog.program);
      kesh_glDeleteProgram(prog.program);
      GLShader_FreeTranslation(&vs);
      GLShader_FreeTranslation(&gs);
      GLStreamOut_Release(so);
   }
}

/* Pieces of outputs the vertex stage writes, captured into one buffer with nothing rasterized. */
const char kCapturedVS[] =
   "VERT\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], COLOR[0]\n"
   "DCL OUT[3], FOG\nDCL OUT[4], CLIP_DISTANCE[0]\nDCL CONST[0..3]\n"
   "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n"
   "2: MOV OUT[2], CONST[2]\n3: MOV OUT[3], CONST[3]\n4: MOV OUT[4], CONST[3]\n5: RET\n";

/* The same outputs from a geometry shader on one stream. */
const char kCapturedGS[] =
   "GEOM\nDCL OUT[0], POSITION\nDCL OUT[1], GENERIC[0]\nDCL OUT[2], COLOR[0]\n"
   "DCL OUT[3], FOG\nDCL OUT[4], CLIP_DISTANCE[0]\nDCL CONST[0..3]\n"
   "PROPERTY GS_INPUT_PRIMITIVE POINT\n"
   "PROPERTY GS_OUTPUT_PRIMITIVE POINTS, STREAM_0\nPROPERTY GS_MAX_OUTPUT_VERTICES 1\n"
   "0: MOV OUT[0], CONST[0]\n1: MOV OUT[1], CONST[1]\n2: MOV OUT[2], CONST[2]\n"
   "3: MOV OUT[3], CONST[3]\n4: MOV OUT[4], CONST[3]\n5: EMIT_STREAM STREAM[0]\n6: RET\n";

/*
 * The constant each register of the two shaders above is written from: the
 * clip distances take four distinct values, so a piece read from the wrong
 * component shows.
 */
const uint32_t kCapturedSource[5] = {0, 1, 2, 3, 3};

TEST_F(GLStreamCaptureMesa, PiecesOfCapturedOutputsReadBackAsWritten)
{
   StartStages();
   if (HasFatalFailure() || IsSkipped()) {
      return;
   }
   struct {
      const char *name;
      std::vector<Piece> pieces;
   } cases[] = {
      {"a whole colour then a generic", {{2, 0xF}, {1, 0x1}}},
      {"two components of a colour then a generic", {{2, 0x6}, {1, 0x1}}},
      {"the last component of the fog then the position", {{3, 0x8}, {0, 0xF}}},
      {"a colour in two pieces around a generic", {{2, 0x1}, {1, 0x3}, {2, 0xC}}},
      {"the second clip distance", {{4, 0x2}}},
      {"the last two clip distances then the first", {{4, 0xC}, {4, 0x1}}},
      {"all four clip distances", {{4, 0xF}}},
   };
   for (const auto &c : cases) {
      for (bool geometry : {false, true}) {
         SCOPED_TRACE(std::string(c.name) +
                      (geometry ? ", from a geometry shader" : ", from the vertex shader"));
         GLShader vs, gs;
         ASSERT_TRUE(GLTest_TranslateText(&vs, geometry ? kVS : kCapturedVS));
         ASSERT_TRUE(!geometry || GLTest_TranslateText(&gs, kCapturedGS));
         std::vector<GLStreamOutElement> elements;
         std::vector<float> want;
         AddPieces(c.pieces, 0, 0, &elements, &want, kCapturedSource);
         const uint32_t strides[4] = {(uint32_t)(want.size() * 4), 0, 0, 0};
         GLStreamOut *so =
            GLStreamOut_Define((uint32_t)elements.size(), 4, 0, strides, elements.data());
         ASSERT_NE(so, nullptr);
         GLShader *geom = geometry ? &gs : nullptr;
         GLTestCaptureTexts t = GLTest_CaptureTexts(&vs, geom, so);
         EXPECT_EQ(GLTest_ValidateStage(t.vs, ".vert"), "") << t.vs;
         if (geometry) {
            EXPECT_EQ(GLTest_ValidateStage(t.gs, ".geom"), "") << t.gs;
         }
         const std::string &captured = geometry ? t.gs : t.vs;

         GLShaderProgram prog;
         if (GLTest_LinkCapture(&prog, &vs, geom, so, t, captured)) {
            GLState_UseProgram(prog.program);
            for (int r = 0; r < 4; r++) {
               char uniform[16];
               snprintf(uniform, sizeof uniform, geometry ? "GC[%d]" : "C[%d]", r);
               kesh_glUniform4fv(kesh_glGetUniformLocation(prog.program, uniform), 1, kConst[r]);
            }
            std::vector<float> got = GLTest_CapturePoint(1, 16)[0];
            for (size_t k = 0; k < 16; k++) {
               float expected = k < want.size() ? want[k] : -1.0f;
               EXPECT_EQ(got[k], expected) << "component " << k << "\n" << captured;
            }
            GLState_UseProgram(rectProgram);
         }
         GLState_ForgetProgram(prog.program);
         kesh_glDeleteProgram(prog.program);
         GLShader_FreeTranslation(&vs);
         if (geometry) {
            GLShader_FreeTranslation(&gs);
         }
         GLStreamOut_Release(so);
      }
   }
}

}  // namespace
}  // namespace nvltest
