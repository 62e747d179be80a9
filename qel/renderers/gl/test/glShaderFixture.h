/*
 * Shaders and render-target records for the draw-path tests: a URGO text
 * translated and defined the way the backend's define slot does it, view
 * records with no GL object behind them, surfaces entered in the manager's
 * table, views and samplers kept for the tear-down, and the whole-target
 * state the draw tests start from.
 */
#pragma once

/* First: gtest before the X headers that GL brings in. */
#include "glContextFixture.h"

#include <string.h>

#include <memory>
#include <vector>

#include "GLSampler.h"
#include "GLShaderURGOCommon.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "qelMemMgr.h"
#include "urgoText.h"

namespace nvltest {

/*
 * Translates program words (still the caller's) and defines them as shader
 * `id`; `iface`: the signatures a shader-model 4 or 5 definition carries.
 */
inline GLShader *
GLTest_DefineShaderWords(int32_t id, const uint32_t *words, const SM4Signatures *iface = nullptr)
{
   /* A shader the slot already holds goes first, as a guest redefinition frees it. */
   if (glManager.shaders[id + 1] != nullptr) {
      GLShader_DestroyShader(glManager.shaders[id + 1]);
      QELMemMgr_Free(QELMemKind_GLShader, glManager.shaders[id + 1]);
   }
   GLShader *sh = (GLShader *)QELMemMgr_Calloc(QELMemKind_GLShader, 1, sizeof *sh);
   if (words != nullptr) {
      EXPECT_TRUE(GLShader_TranslateURGO(sh, words[1] & 0xF, words, iface));
   }
   glManager.shaders[id + 1] = sh;
   return sh;
}

/* Translates `text` and defines it as shader `id`. */
inline GLShader *
GLTest_DefineShader(int32_t id, const char *text, const SM4Signatures *iface = nullptr)
{
   uint32_t *w = UrgoText_Parse(text, nullptr, nullptr);
   EXPECT_NE(w, nullptr) << text;
   GLShader *sh = GLTest_DefineShaderWords(id, w, iface);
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

/* A surface of one mip, layer and sample entered in the manager's table; `made` owns it. */
inline GLSurface *
GLTest_MakeSurface(std::vector<GLSurface *> &made, uint32_t id, uint32_t format, uint32_t width,
                   uint32_t height, uint32_t bindFlags, uint32_t dimension)
{
   GLSurface *s = GLSurface_CreateSurface(id, format, dimension, 0, bindFlags, 0, 1, 0, 0, width,
                                          height, 1, 1, 0);
   if (s != nullptr) {
      made.push_back(s);
      glManager.surfaces[id + 1] = s;
   }
   return s;
}

/* Takes every surface of `made` out of the manager's table and destroys it. */
inline void
GLTest_DestroySurfaces(std::vector<GLSurface *> &made)
{
   for (GLSurface *s : made) {
      glManager.surfaces[s->id + 1] = nullptr;
      GLSurface_Destroy(s);
   }
   made.clear();
}

/* Destroys every view of `views`. */
inline void
GLTest_DestroyViews(std::vector<GLTextureView *> &views)
{
   for (GLTextureView *v : views) {
      GLTextureView_Destroy(v);
   }
   views.clear();
}

/* The cached sampler of a guest sampler state, or null; `samplers` keeps its reference. */
inline GLSampler *
GLTest_KeepSampler(std::vector<GLSampler *> &samplers, const GLSamplerSVGA3DState &st)
{
   GLSamplerDesc d;
   GLSampler_FromSVGA3D(&st, &d);
   GLSampler *sampler = GLSampler_GetOrCreate(&d, false);
   if (sampler != nullptr) {
      samplers.push_back(sampler);
   }
   return sampler;
}

/* Drops the references `samplers` keeps. */
inline void
GLTest_ReleaseSamplers(std::vector<GLSampler *> &samplers)
{
   for (GLSampler *s : samplers) {
      GLSampler_Release(s);
   }
   samplers.clear();
}

/* Vertex buffer `surfaceId` in slot 0 read as `elements` float4 registers by a guest layout. */
inline void
GLTest_Float4Layout(Shim3DState *shim, Shim3DElementLayout *layout, int32_t surfaceId,
                    uint32_t elements)
{
   *layout = {};
   for (uint32_t e = 0; e < elements; e++) {
      layout->elements[e] = {0, 16 * e, SVGA3D_R32G32B32A32_FLOAT, 0, 0, e};
   }
   layout->count = (uint8_t)elements;
   layout->slotMask = 1;
   layout->highestRegister = (uint8_t)(elements - 1);
   layout->definedByGuest = 1;
   shim->elementLayout = layout;
   shim->vertexBuffers[0] = {surfaceId, (int32_t)(16 * elements), 0, 0};
}

/*
 * Viewports and scissors over a `size` square target; rasterizer state
 * zeroed but for all stencil and sample mask bits, no culling, solid fill
 * and depth clipping.
 */
inline void
GLTest_WholeTargetState(Shim3DState *shim, int32_t size)
{
   for (Shim3DScissor &s : shim->scissors) {
      s = {0, 0, size, size};
   }
   for (Shim3DViewport &v : shim->viewports) {
      v = {0, 0, (float)size, (float)size, 0, 1};
   }
   memset(&shim->rs, 0, sizeof shim->rs);
   shim->rs.stencilMask = shim->rs.stencilWriteMask = 0xFF;
   shim->rs.multiSampleMask = 0xFFFFFFFFu;
   shim->rs.cullMode = 1;
   shim->rs.fillMode = 3;
   shim->rs.depthClipEnable = 1;
}

}  // namespace nvltest
