/*
 * Shaders and render-target records for the draw-path tests: a URGO text
 * translated and defined the way the backend's define slot does it, and
 * view records with no GL object behind them.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glContextFixture.h"

#include <string.h>

#include <memory>
#include <vector>

#include "GLShaderURGOCommon.h"
#include "GLTextureView.h"
#include "qelMemMgr.h"
#include "urgoText.h"

namespace nvltest {

/* Translates program words (still the caller's) and defines them as shader `id`. */
inline GLShader *
GLTest_DefineShaderWords(int32_t id, const uint32_t *words)
{
   GLShader *sh = (GLShader *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *sh);
   if (words != nullptr) {
      EXPECT_TRUE(GLShader_TranslateURGO(sh, words[1] & 0xF, words, nullptr));
   }
   glManager.shaders[id + 1] = sh;
   return sh;
}

/* Translates `text` and defines it as shader `id`. */
inline GLShader *
GLTest_DefineShader(int32_t id, const char *text)
{
   uint32_t *w = UrgoText_Parse(text, nullptr, nullptr);
   EXPECT_NE(w, nullptr) << text;
   GLShader *sh = GLTest_DefineShaderWords(id, w);
   if (w != nullptr) {
      UrgoProgram_Free(w);
   }
   return sh;
}

/* A 2D render-target view record of `format`, owned by `views`. */
inline GLTextureView *
GLTest_TargetView(std::vector<std::unique_ptr<GLTextureView>> &views, uint32_t format)
{
   views.emplace_back(new GLTextureView());
   GLTextureView *v = views.back().get();
   memset(v, 0, sizeof *v);
   v->requestedFormat = format;
   v->dimension = GLVIEW_DIM_2D;
   return v;
}

}  // namespace nvltest
