/*
 * A started GL manager with one 3D context made current the way the
 * renderer's context switch does it, a 16 x 16 render target, and a small
 * program that draws a flat-coloured rectangle: what the query,
 * stream-output and blend tests draw with between the calls.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glManagerFixture.h"

#include <string.h>

#include <memory>
#include <string>

#include "GLContext.h"

namespace nvltest {

/* Compiles one stage's source, expecting it to compile, and attaches it to prog. */
inline void
GLTest_AttachShader(GLuint prog, GLenum kind, const char *text)
{
   GLuint sh = kesh_glCreateShader(kind);
   kesh_glShaderSource(sh, 1, &text, nullptr);
   kesh_glCompileShader(sh);
   GLint ok = 0;
   kesh_glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
   char info[2048] = "";
   kesh_glGetShaderInfoLog(sh, sizeof info, nullptr, info);
   EXPECT_TRUE(ok) << info << "\n" << text;
   kesh_glAttachShader(prog, sh);
   kesh_glDeleteShader(sh);
}

/* A linked program of the given sources; varyings (or null) are captured interleaved. */
inline GLuint
GLTest_LinkProgram(const char *vs, const char *fs, const char *const *varyings = nullptr,
                   int varyingCount = 0)
{
   GLuint prog = kesh_glCreateProgram();
   const char *sources[2] = {vs, fs};
   GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
   for (int i = 0; i < 2; i++) {
      if (sources[i] != nullptr) {
         GLTest_AttachShader(prog, kinds[i], sources[i]);
      }
   }
   if (varyings != nullptr) {
      kesh_glTransformFeedbackVaryings(prog, varyingCount, varyings, GL_INTERLEAVED_ATTRIBS);
   }
   kesh_glLinkProgram(prog);
   GLint ok = 0;
   kesh_glGetProgramiv(prog, GL_LINK_STATUS, &ok);
   EXPECT_TRUE(ok);
   return prog;
}

class GLContextFixture : public GLManagerFixture {
protected:
   static constexpr uint32_t kContext = 3;

   void TearDown() override
   {
      if (glManager.initialized) {
         GLContextMux_Switch(-1, nullptr);
         if (rectProgram != 0) {
            GLState_ForgetProgram(rectProgram);
            kesh_glDeleteProgram(rectProgram);
         }
      }
      target.reset();
      GLManagerFixture::TearDown();
   }

   /* Manager, context `kContext` current, target bound and cleared to clear. */
   void StartContext(const std::vector<std::pair<std::string, std::string>> &prefs = {},
                     const float clear[4] = nullptr)
   {
      StartManager(prefs);
      if (HasFatalFailure()) {
         return;
      }
      memset(&shim, 0, sizeof shim);
      for (auto &vb : shim.vertexBuffers) {
         vb.surfaceId = -1;
      }
      for (auto &t : shim.soTargets) {
         t = -1;
      }
      shim.predicateId = -1;
      GLContextMux_CreateContext(kContext, 0);
      GLContextMux_Switch(kContext, &shim);
      ctx = GLContextMux_Current();
      target = std::make_unique<GLTestTarget>(16, 16);
      kesh_glViewport(0, 0, 16, 16);
      const float black[4] = {0, 0, 0, 0};
      const float *c = clear != nullptr ? clear : black;
      kesh_glClearColor(c[0], c[1], c[2], c[3]);
      kesh_glClear(GL_COLOR_BUFFER_BIT);
      rectProgram = GLTest_LinkProgram(kRectVS, kRectFS);
      GLState_BindVertexArray(glManager.mainVAO.name);
   }

   /*
    * Draws the rectangle (NDC corners) in colour, as the draw path does:
    * the current context's queries resume first.
    */
   void DrawRect(float x0, float y0, float x1, float y1, const float rgba[4] = kRed)
   {
      GLState_UseProgram(rectProgram);
      kesh_glUniform4f(kesh_glGetUniformLocation(rectProgram, "rect"), x0, y0, x1, y1);
      kesh_glUniform4f(kesh_glGetUniformLocation(rectProgram, "colour"), rgba[0], rgba[1],
                       rgba[2], rgba[3]);
      GLQuery_ResumeActive(GLContextMux_Current());
      kesh_glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
   }

   /* Whole target: 256 samples; left half 128; lower-left quarter 64; none 0. */
   void DrawFull(const float rgba[4] = kRed) { DrawRect(-1, -1, 1, 1, rgba); }
   void DrawHalf() { DrawRect(-1, -1, 0, 1); }
   void DrawQuarter() { DrawRect(-1, -1, 0, 0); }
   void DrawNothing() { DrawRect(-1, -1, -1, -1); }

   uint32_t Define(uint32_t type, uint32_t flags = 0)
   {
      uint8_t zero[GLQUERY_RESULT_BYTES] = {};
      return GLQuery_Define(kContext, type, flags, zero);
   }

   uint64_t Result64(uint32_t id, size_t at = 0)
   {
      uint8_t out[GLQUERY_RESULT_BYTES] = {};
      GLQuery_GetResult(id, out);
      uint64_t v = 0;
      memcpy(&v, out + at, sizeof v);
      return v;
   }

   uint32_t Result32(uint32_t id)
   {
      uint8_t out[GLQUERY_RESULT_BYTES] = {};
      GLQuery_GetResult(id, out);
      uint32_t v = 0;
      memcpy(&v, out, sizeof v);
      return v;
   }

   static constexpr float kRed[4] = {1, 0, 0, 1};
   static constexpr const char *kRectVS =
      "#version 150\n"
      "uniform vec4 rect;\n"
      "void main() {\n"
      "   vec2 c = vec2(gl_VertexID & 1, gl_VertexID >> 1);\n"
      "   gl_Position = vec4(mix(rect.xy, rect.zw, c), 0.0, 1.0);\n"
      "}\n";
   static constexpr const char *kRectFS =
      "#version 150\n"
      "uniform vec4 colour;\n"
      "out vec4 result;\n"
      "void main() { result = colour; }\n";

   Shim3DState shim;
   GLContextMuxCtx *ctx = nullptr;
   std::unique_ptr<GLTestTarget> target;
   GLuint rectProgram = 0;
};

}  // namespace nvltest
