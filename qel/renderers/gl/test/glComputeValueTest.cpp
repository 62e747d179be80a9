/*
 * Translated instructions by value on llvmpipe under Xvfb: every compute
 * program of the shared table is defined through the backend's URGO slot,
 * dispatched through its dispatch slot over buffer UAVs holding the row's
 * first words, and the UAVs (and hidden counts) read back must equal the
 * row's reference.
 */
#include "glShaderFixture.h"

#include <string>
#include <vector>

#include "GLDrawState.h"
#include "GLRenderer.h"
#include "GLSampler.h"
#include "GLSurface.h"
#include "GLTextureView.h"
#include "computeRows.h"
#include "renderOps.h"
#include "urgoText.h"

namespace nvltest {
namespace {

/* With NVL_TEST_TRACE set, every GLSL text the renderer compiles goes to stderr. */
decltype(kesh_glShaderSource) realShaderSource;
void
TraceShaderSource(GLuint shader, GLsizei count, const GLchar *const *text, const GLint *length)
{
   for (GLsizei i = 0; i < count; i++) {
      fprintf(stderr, "%s", text[i]);
   }
   realShaderSource(shader, count, text, length);
}

class GLComputeValueTest : public GLContextFixture {
protected:
   void TearDown() override
   {
      if (glManager.initialized) {
         memset(glManager.boundShaders, 0, sizeof glManager.boundShaders);
      }
      Forget();
      GLContextFixture::TearDown();
   }

   /* Drops what one row made, so that the next starts from nothing bound. */
   void Forget()
   {
      memset(shim.computeUAViews, 0, sizeof shim.computeUAViews);
      memset(shim.shaderResources, 0, sizeof shim.shaderResources);
      memset(shim.samplers, 0, sizeof shim.samplers);
      GLTest_DestroyViews(views);
      GLTest_ReleaseSamplers(samplers);
      GLTest_DestroySurfaces(made);
   }

   GLSurface *Make(uint32_t id, uint32_t format, uint32_t width, uint32_t height,
                   uint32_t bindFlags, uint32_t dimension)
   {
      return GLTest_MakeSurface(made, id, format, width, height, bindFlags, dimension);
   }

   GLTextureView *View(uint32_t type, uint32_t id, uint32_t format, uint32_t dimension,
                       uint32_t elements, uint32_t uavFlags = 0, uint32_t initialCount = 0)
   {
      GLTextureView *v = GLTextureView_CreateEx(type, id, format, dimension, 0, 1, 0, 1, 0,
                                                elements, uavFlags, initialCount, 0, 0, 0);
      if (v != nullptr) {
         views.push_back(v);
      }
      return v;
   }

   /* A buffer surface holding `words`, seen by the compute stage as UAV `slot`. */
   GLTextureView *Uav(uint32_t slot, const ComputeRowUAV &u)
   {
      uint32_t sid = 40 + slot;
      uint32_t bytes = (uint32_t)u.words.size() * 4;
      GLSurface *s = Make(sid, SVGA3D_BUFFER, bytes, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER);
      EXPECT_NE(s, nullptr);
      if (s == nullptr) {
         return nullptr;
      }
      GLState_BindBuffer(GLBUF_COPY_WRITE, s->glName);
      kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, bytes, u.words.data());
      uint32_t flags = u.kind == kComputeRaw ? GLVIEW_UAV_RAW : 0;
      if (u.counter >= 0) {
         flags |= GLVIEW_UAV_COUNTER;
      }
      uint32_t format = u.kind == kComputeTypedUint ? SVGA3D_R32_UINT : SVGA3D_R32_TYPELESS;
      GLTextureView *v = View(GLVIEW_TYPE_UA, sid, format, GLVIEW_DIM_BUFFEREX,
                              (uint32_t)u.words.size(), flags,
                              u.counter >= 0 ? (uint32_t)u.counter : 0);
      EXPECT_NE(v, nullptr);
      shim.computeUAViews[slot] = v;
      return v;
   }

   /* RES[0], SAMP[0] and RES[1] of the table's resource rows. */
   void Resources()
   {
      const uint32_t stage = SHIM3D_NUM_STAGES - 1;
      ASSERT_NE(Make(30, SVGA3D_R32G32B32A32_FLOAT, 2, 2, GLSURF_BIND_SR, GLSURF_DIM_2D),
                nullptr);
      SVGA3dSurfaceImage host = {};
      host.format = SVGA3D_R32G32B32A32_FLOAT;
      host.size = {2, 2, 1};
      host.rowPitch = 32;
      host.slicePitch = 64;
      host.data = const_cast<float *>(&kComputeTexels[0][0]);
      RenderOpsImageId id = {30, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, 2, 2, 1, 0, 0, 0};
      GLManager_WriteImage(&host, &id, 0, &box);
      shim.shaderResources[stage][0] =
         View(GLVIEW_TYPE_SR, 30, SVGA3D_R32G32B32A32_FLOAT, GLVIEW_DIM_2D, 0);
      ASSERT_NE(shim.shaderResources[stage][0], nullptr);

      for (uint8_t filter : {1, 2}) {   /* SAMP[0] point, SAMP[1] linear */
         GLSamplerSVGA3DState st = {};
         st.addressU = st.addressV = st.addressW = 3;   /* clamp */
         st.magFilter = st.minFilter = filter;
         st.maxLOD = 13.0f;
         GLSampler *sampler = GLTest_KeepSampler(samplers, st);
         ASSERT_NE(sampler, nullptr);
         shim.samplers[stage][filter - 1] = sampler;
      }

      GLSurface *b = Make(31, SVGA3D_BUFFER, sizeof kComputeBufferWords, 1, GLSURF_BIND_SR,
                          GLSURF_DIM_BUFFER);
      ASSERT_NE(b, nullptr);
      GLState_BindBuffer(GLBUF_COPY_WRITE, b->glName);
      kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof kComputeBufferWords,
                           kComputeBufferWords);
      shim.shaderResources[stage][1] =
         View(GLVIEW_TYPE_SR, 31, SVGA3D_R32_UINT, GLVIEW_DIM_BUFFEREX, 8);
      ASSERT_NE(shim.shaderResources[stage][1], nullptr);
   }

   std::vector<uint32_t> Words(uint32_t slot, size_t count)
   {
      std::vector<uint32_t> w(count);
      GLSurface *s = glManager.surfaces[40 + slot + 1];
      GLState_BindBuffer(GLBUF_COPY_READ, s->glName);
      kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, count * 4, w.data());
      return w;
   }

   std::vector<GLSurface *> made;
   std::vector<GLTextureView *> views;
   std::vector<GLSampler *> samplers;
};

TEST_F(GLComputeValueTest, EveryTableProgramLeavesItsReferenceWordsInItsUAVs)
{
   StartContext();
   if (HasFatalFailure()) {
      return;
   }
   const Shim3DBackendOps &b = glShim3DBackendOps;
   for (auto &sh : shim.shaders) {
      sh.id = -1;
   }
   shim.firstUASlot = -1;
   if (getenv("NVL_TEST_TRACE") != nullptr) {
      realShaderSource = kesh_glShaderSource;
      kesh_glShaderSource = TraceShaderSource;
   }
   std::vector<ComputeRow> rows = ComputeRows();
   size_t ran = 0, hostDefined = 0;
   for (const ComputeRow &r : rows) {
      SCOPED_TRACE(r.name);
      if (r.needs & kComputeGuestDefinedValue) {
         hostDefined++;
         /* GL's support texts give the host's value here (llvmpipe: 0, 0x80000000, 0x3c02). */
         printf("left to the host on GL: %s\n", r.name);
         continue;
      }
      log->Clear();
      uint32_t *w = UrgoText_Parse(r.text.c_str(), nullptr, nullptr);
      if (w == nullptr) {
         ADD_FAILURE() << log->Text() << r.text;
         continue;
      }
      b.DefineShaderURGO(w[1] & 0xF, 4, w, nullptr);
      UrgoProgram_Free(w);
      ASSERT_NE(glManager.shaders[4 + 1], nullptr);
      ASSERT_NE(glManager.shaders[4 + 1]->bodyText, nullptr) << log->Text();
      shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
      for (size_t i = 0; i < r.uavs.size(); i++) {
         ASSERT_NE(Uav((uint32_t)i, r.uavs[i]), nullptr);
      }
      if (r.needs & kComputeNeedsResources) {
         Resources();
      }
      Shim3DDirtyState dirty = {};
      Shim3D_SetAllDirty(&dirty);
      b.Dispatch(kContext, &shim, &dirty, 1, 1, 1);
      ran++;
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      kesh_glMemoryBarrier(GL_ALL_BARRIER_BITS);
      for (size_t i = 0; i < r.uavs.size(); i++) {
         const ComputeRowUAV &u = r.uavs[i];
         std::vector<uint32_t> got = Words((uint32_t)i, u.want.size());
         for (size_t k = 0; k < u.want.size(); k++) {
            EXPECT_EQ(got[k], u.want[k]) << "UAV " << i << " word " << k << std::hex << " 0x"
                                         << got[k] << " want 0x" << u.want[k];
         }
         if (u.wantCounter >= 0) {
            GLTextureView *v = (GLTextureView *)shim.computeUAViews[i];
            uint32_t count = 0;
            kesh_glGetNamedBufferSubData(v->counterBuffer, 0, 4, &count);
            EXPECT_EQ(count, (uint32_t)u.wantCounter) << "UAV " << i << " counter";
         }
      }
      b.DestroyShader(4);
      Forget();
   }
   EXPECT_EQ(ran + hostDefined, rows.size()) << "every other row ran";
}

}  // namespace
}  // namespace nvltest

namespace nvltest {
namespace {

/* The image unit's format of a buffer UA view, as the translated programs declare them. */
TEST_F(GLComputeValueTest, BufferViewsBindTheImageFormatTheProgramsDeclare)
{
   StartContext();
   if (HasFatalFailure()) {
      return;
   }
   ASSERT_NE(Make(40, SVGA3D_BUFFER, 64, 1, GLSURF_BIND_UA, GLSURF_DIM_BUFFER), nullptr);
   const struct {
      const char *name;
      uint32_t format, flags;
      GLint want;
   } rows[] = {
      {"RawIsUnsigned", SVGA3D_R32_TYPELESS, GLVIEW_UAV_RAW, GL_R32UI},
      {"StructuredIsUnsigned", SVGA3D_R32_TYPELESS, 0, GL_R32UI},
      {"TypedUnsignedStaysUnsigned", SVGA3D_R32_UINT, 0, GL_R32UI},
      {"TypedFloatStaysFloat", SVGA3D_R32_FLOAT, 0, GL_R32F},
   };
   for (const auto &r : rows) {
      GLTextureView *v = View(GLVIEW_TYPE_UA, 40, r.format, GLVIEW_DIM_BUFFEREX, 16, r.flags);
      ASSERT_NE(v, nullptr) << r.name;
      GLTextureView *array[SHIM3D_NUM_UA_VIEWS] = {v};
      ASSERT_TRUE(GLDraw_BindUAVs(0x1, 0, 0, array)) << r.name;
      GLint format = 0;
      ((PFNGLGETINTEGERI_VPROC)kesh_glXGetProcAddress((const GLubyte *)"glGetIntegeri_v"))(
         GL_IMAGE_BINDING_FORMAT, 0, &format);
      EXPECT_EQ(format, r.want) << r.name;
   }
}

}  // namespace
}  // namespace nvltest
