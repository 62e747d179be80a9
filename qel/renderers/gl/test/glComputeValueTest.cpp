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
#include "shim3DSlotState.h"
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

   std::vector<uint32_t> Words(uint32_t slot, size_t count) { return SurfaceWords(40 + slot, count); }

   std::vector<uint32_t> SurfaceWords(uint32_t sid, size_t count)
   {
      std::vector<uint32_t> w(count);
      GLSurface *s = glManager.surfaces[sid + 1];
      GLState_BindBuffer(GLBUF_COPY_READ, s->glName);
      kesh_glGetBufferSubData(GL_COPY_READ_BUFFER, 0, count * 4, w.data());
      return w;
   }

   /* A context with no shader selected and no graphics UAV slots; false when none started. */
   bool StartCompute()
   {
      StartContext();
      if (HasFatalFailure()) {
         return false;
      }
      for (auto &sh : shim.shaders) {
         sh.id = -1;
      }
      shim.firstUASlot = -1;
      return true;
   }

   /* Defines the compute program of `text` as shader 4 and selects it; false on a failure. */
   bool DefineCompute(const std::string &text)
   {
      log->Clear();
      uint32_t *w = UrgoText_Parse(text.c_str(), nullptr, nullptr);
      if (w == nullptr) {
         ADD_FAILURE() << log->Text() << text;
         return false;
      }
      glShim3DBackendOps.DefineShaderURGO(w[1] & 0xF, 4, w, nullptr);
      UrgoProgram_Free(w);
      if (glManager.shaders[4 + 1] == nullptr || glManager.shaders[4 + 1]->bodyText == nullptr) {
         ADD_FAILURE() << log->Text() << text;
         return false;
      }
      shim.shaders[SHIM3D_NUM_STAGES - 1].id = 4;
      return true;
   }

   /* One group of the selected program over what is bound, its writes made visible. */
   void DispatchOne()
   {
      Shim3DDirtyState dirty = {};
      Shim3D_SetAllDirty(&dirty);
      glShim3DBackendOps.Dispatch(kContext, &shim, &dirty, 1, 1, 1);
      EXPECT_EQ(kesh_glGetError(), (GLenum)GL_NO_ERROR) << log->Text();
      kesh_glMemoryBarrier(GL_ALL_BARRIER_BITS);
   }

   enum BufferKind { kStructured16, kRaw, kTypedUint };

   /*
    * A buffer surface `sid` holding `words` and a view of it as UAV or
    * shader resource `slot` of the compute stage, as the guest makes
    * them: structured (16-byte elements), raw or typed R32_UINT; `first`
    * and `count` count the view's elements (words but for structured).
    */
   GLTextureView *BufferView(bool uav, uint32_t slot, uint32_t sid,
                             const std::vector<uint32_t> &words, BufferKind kind, uint32_t first,
                             uint32_t count)
   {
      uint32_t bytes = (uint32_t)words.size() * 4;
      bool structured = kind == kStructured16;
      GLSurface *s = GLSurface_CreateSurface(
         sid, SVGA3D_BUFFER, GLSURF_DIM_BUFFER, 0, uav ? GLSURF_BIND_UA : GLSURF_BIND_SR,
         structured ? GLSURF_MISC_BUFFER_STRUCTURED : 0, 1, 0, 0, bytes, 1, 1, 1,
         structured ? 16 : 0);
      EXPECT_NE(s, nullptr);
      if (s == nullptr) {
         return nullptr;
      }
      made.push_back(s);
      glManager.surfaces[sid + 1] = s;
      GLState_BindBuffer(GLBUF_COPY_WRITE, s->glName);
      kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, bytes, words.data());
      uint32_t raw = kind == kRaw ? GLVIEW_UAV_RAW : 0;
      GLTextureView *v = GLTextureView_CreateEx(
         uav ? GLVIEW_TYPE_UA : GLVIEW_TYPE_SR, sid,
         kind == kTypedUint ? SVGA3D_R32_UINT : SVGA3D_R32_TYPELESS, GLVIEW_DIM_BUFFEREX, 0, 1, 0,
         1, first, count, uav ? raw : 0, 0, 0, 0, uav ? 0 : raw);
      EXPECT_NE(v, nullptr);
      if (v == nullptr) {
         return nullptr;
      }
      views.push_back(v);
      if (uav) {
         shim.computeUAViews[slot] = v;
      } else {
         shim.shaderResources[SHIM3D_NUM_STAGES - 1][slot] = v;
      }
      return v;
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
      if (!DefineCompute(r.text)) {
         continue;
      }
      for (size_t i = 0; i < r.uavs.size(); i++) {
         ASSERT_NE(Uav((uint32_t)i, r.uavs[i]), nullptr);
      }
      if (r.needs & kComputeNeedsResources) {
         Resources();
      }
      DispatchOne();
      ran++;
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

/*
 * Structured, raw and typed buffer accesses past the end of the view, on
 * a UAV and a shader resource over the same words: an in-range row
 * changes exactly its words and loads them; an index past the view,
 * however large (index x stride must not wrap onto the first elements,
 * nor a raw address past 2^32 onto word 0, nor a typed index onto the
 * words before a view that starts inside its buffer), changes no word of
 * the buffer and loads 0, and its atomic returns 0.
 */
TEST_F(GLComputeValueTest, BufferAccessesPastTheViewChangeNothingAndLoadZero)
{
   if (!StartCompute()) {
      return;
   }
   /*
    * 24 words: the view's 16 words (4 structures of 16 bytes) from word 4
    * (raw views start on 16 bytes) or, typed, from word 1 (the shader
    * adds the start the host cannot bind at); the rest must stay.
    */
   const uint32_t kViewWords = 16;
   std::vector<uint32_t> buffer(24);
   for (uint32_t k = 0; k < buffer.size(); k++) {
      buffer[k] = 0x1000 + k;
   }
   const struct {
      const char *name;
      BufferKind kind;
      uint32_t index;   /* structured and typed: element; raw: byte address */
      bool inRange;
   } rows[] = {
      {"StructuredFirstElement", kStructured16, 0, true},
      {"StructuredLastElement", kStructured16, 3, true},
      {"StructuredOnePastTheEnd", kStructured16, 4, false},
      {"StructuredElement2To30", kStructured16, 1u << 30, false},
      {"StructuredElement2To31", kStructured16, 1u << 31, false},
      {"StructuredElement3x2To30", kStructured16, 3u << 30, false},
      {"RawFirstWord", kRaw, 0, true},
      {"RawLastElement", kRaw, 48, true},
      {"RawOnePastTheEnd", kRaw, 64, false},
      {"RawAddress2To30", kRaw, 1u << 30, false},
      {"RawAddress2To31", kRaw, 1u << 31, false},
      {"RawAddress3x2To30", kRaw, 3u << 30, false},
      {"RawLastWordOfTheAddressSpace", kRaw, 0xFFFFFFFCu, false},
      {"TypedFirstElement", kTypedUint, 0, true},
      {"TypedLastElement", kTypedUint, 15, true},
      {"TypedOnePastTheEnd", kTypedUint, 16, false},
      {"TypedElement2To30", kTypedUint, 1u << 30, false},
      {"TypedElement2To31", kTypedUint, 1u << 31, false},
      {"TypedElement3x2To30", kTypedUint, 3u << 30, false},
      {"TypedLastElementOfTheIndexSpace", kTypedUint, 0xFFFFFFFFu, false},
   };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      /*
       * Structured and raw, at element (byte address) r.index, words 0-3:
       * the atomic adds 256 to word 0, the store writes 171 to word 2, the
       * UAV load reads word 3 and the resource load words 0 and 1. Typed,
       * at element r.index: the UAV load reads it, the store writes 171,
       * the atomic adds 256 and returns 171, the resource load reads it.
       * The results go to UAV[1].
       */
      const std::string a = computeRows::S(r.index);
      std::string text = computeRows::Header(1, "");
      const std::string imms =
         "IMM UINT32 {" + a + ", 0, 0, 0}\nIMM UINT32 {0, 256, 171, 0}\n";
      switch (r.kind) {
      case kStructured16:
         text += "DCL UAV[0], STRUCTURED, 16\nDCL RES[0], STRUCTURED, 16\n"
                 "DCL UAV[1], RAW\nDCL TEMP[0]\n" + imms +
                 "0: IMM_ATOMIC_IADD TEMP[0].x, UAV[0], IMM[0].xyyy, IMM[1].yyyy\n"
                 "1: STORE_STRUCTURED UAV[0].z, IMM[0].xxxx, IMM[0].yyyy, IMM[1]\n"
                 "2: LD_STRUCTURED TEMP[0].y, IMM[0].xxxx, IMM[0].yyyy, UAV[0].wwww\n"
                 "3: LD_STRUCTURED TEMP[0].zw, IMM[0].xxxx, IMM[0].yyyy, RES[0].xyxy\n";
         break;
      case kRaw:
         text += "DCL UAV[0], RAW\nDCL RES[0], RAW\nDCL UAV[1], RAW\nDCL TEMP[0]\n" + imms +
                 "0: IMM_ATOMIC_IADD TEMP[0].x, UAV[0], IMM[0].xxxx, IMM[1].yyyy\n"
                 "1: STORE_RAW UAV[0].z, IMM[0].xxxx, IMM[1]\n"
                 "2: LD_RAW TEMP[0].y, IMM[0].xxxx, UAV[0].wwww\n"
                 "3: LD_RAW TEMP[0].zw, IMM[0].xxxx, RES[0].xyxy\n";
         break;
      case kTypedUint:
         text += "DCL UAV[0], TYPED, BUFFER, UINT\nDCL RES[0], TYPED, BUFFER, UINT\n"
                 "DCL UAV[1], RAW\nDCL TEMP[0]\n" + imms +
                 "0: LD_UAV_TYPED TEMP[0].y, IMM[0].xxxx, UAV[0].xxxx\n"
                 "1: STORE_UAV_TYPED UAV[0].xyzw, IMM[0].xxxx, IMM[1].zzzz\n"
                 "2: IMM_ATOMIC_IADD TEMP[0].x, UAV[0], IMM[0].xxxx, IMM[1].yyyy\n"
                 "3: LOAD TEMP[0].z, IMM[0].xxxx, RES[0].xxxx\n"
                 "4: MOV TEMP[0].w, IMM[0].yyyy\n";
         break;
      }
      text += "5: STORE_RAW UAV[1].xyzw, IMM[0].yyyy, TEMP[0]\n6: RET\n";
      if (!DefineCompute(text)) {
         continue;
      }
      const uint32_t first = r.kind == kTypedUint ? 1 : 4;   /* in words */
      const uint32_t unit = r.kind == kStructured16 ? 4 : 1; /* words per view element */
      ASSERT_NE(BufferView(true, 0, 40, buffer, r.kind, first / unit, kViewWords / unit),
                nullptr);
      ASSERT_NE(BufferView(true, 1, 41, std::vector<uint32_t>(4, 0xDEAD), kRaw, 0, 4), nullptr);
      ASSERT_NE(BufferView(false, 0, 42, buffer, r.kind, first / unit, kViewWords / unit),
                nullptr);
      DispatchOne();

      /* The view's word w is buffer word first + w; `w` is meant only in range. */
      const uint32_t w = first + (r.kind == kStructured16 ? r.index * 4
                                  : r.kind == kRaw        ? r.index / 4
                                                          : r.index);
      std::vector<uint32_t> want = buffer;
      std::vector<uint32_t> results(4, 0);
      if (r.inRange && r.kind == kTypedUint) {
         want[w] = 171 + 256;
         results = {171, buffer[w], buffer[w], 0};
      } else if (r.inRange) {
         want[w] += 256;
         want[w + 2] = 171;
         results = {buffer[w], buffer[w + 3], buffer[w], buffer[w + 1]};
      }
      std::vector<uint32_t> got = SurfaceWords(40, buffer.size());
      for (size_t k = 0; k < want.size(); k++) {
         EXPECT_EQ(got[k], want[k]) << "buffer word " << k;
      }
      std::vector<uint32_t> out = SurfaceWords(41, 4);
      const char *const what[4] = {"atomic's old value", "UAV load", "resource load",
                                   "resource load, second word"};
      for (size_t k = 0; k < 4; k++) {
         EXPECT_EQ(out[k], results[k]) << what[k] << std::hex << " 0x" << out[k];
      }
      glShim3DBackendOps.DestroyShader(4);
      Forget();
   }
}

/*
 * A UA view of slices [first, first + count) of an 8-slice 4 x 4 volume,
 * written by a guest compute shader over z = 0 to 7 of the view: each
 * thread loads its texel, stores it plus one, adds 0x100000 atomically
 * and records what it loaded and what the atomic returned, and the
 * view's size; last a signed max with 0 (a compare-and-swap loop here)
 * leaves every texel as it is and must end outside the view. The view's z below count are the slices from first; the
 * other z lie outside it, so their loads and atomics give 0 and every
 * slice outside the view keeps what it held. The view is as deep as its
 * range. Rows: a view inside the volume, one from slice 0 (bound as the
 * whole volume, it must still stop at its count), and one of another
 * format, which reaches the volume through a texture view of its own.
 */
TEST_F(GLComputeValueTest, VolumeUAViewOfSomeSlicesTouchesOnlyThem)
{
   if (!StartCompute()) {
      return;
   }
   const uint32_t w = 4, h = 4, depth = 8, threads = w * h * depth;
   const struct {
      const char *name;
      uint32_t first, count;
      uint32_t surfaceFormat;
      bool ownTexture;   /* the view reads the volume through a texture view of its own */
   } rows[] = {
      {"SlicesTwoAndThree", 2, 2, SVGA3D_R32_UINT, false},
      {"TwoSlicesFromSliceZero", 0, 2, SVGA3D_R32_UINT, false},
      {"LastThreeSlices", 5, 3, SVGA3D_R32_UINT, false},
      {"SlicesTwoAndThreeOfASignedVolume", 2, 2, SVGA3D_R32_SINT, true},
   };
   auto texelOf = [&](uint32_t x, uint32_t y, uint32_t z) { return 0xA000u + z * 16 + y * 4 + x; };
   for (const auto &r : rows) {
      SCOPED_TRACE(r.name);
      if (!DefineCompute(kVolumeViewWritesProgram)) {
         continue;
      }
      const uint32_t sid = 50;
      GLSurface *vol = GLSurface_CreateSurface(sid, r.surfaceFormat, GLSURF_DIM_3D, 0,
                                               GLSURF_BIND_SR | GLSURF_BIND_UA, 0, 1, 0, 0, w, h,
                                               depth, 1, 0);
      ASSERT_NE(vol, nullptr);
      made.push_back(vol);
      glManager.surfaces[sid + 1] = vol;
      std::vector<uint32_t> texels(threads);
      for (uint32_t z = 0; z < depth; z++) {
         for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
               texels[z * 16 + y * 4 + x] = texelOf(x, y, z);
            }
         }
      }
      SVGA3dSurfaceImage host = {};
      host.format = r.surfaceFormat;
      host.size = {w, h, depth};
      host.rowPitch = w * 4;
      host.slicePitch = w * h * 4;
      host.data = texels.data();
      RenderOpsImageId id = {sid, 0, 0};
      SVGA3dCopyBox box = {0, 0, 0, w, h, depth, 0, 0, 0};
      GLManager_WriteImage(&host, &id, 0, &box);
      GLTextureView *slices = GLTextureView_CreateEx(GLVIEW_TYPE_UA, sid, SVGA3D_R32_UINT,
                                                     GLVIEW_DIM_3D, 0, 1, r.first, r.count, 0,
                                                     0, 0, 0, 0, 0, 0);
      ASSERT_NE(slices, nullptr);
      views.push_back(slices);
      EXPECT_EQ(slices->glName != 0, r.ownTexture);
      shim.computeUAViews[0] = slices;
      ASSERT_NE(BufferView(true, 1, 41, std::vector<uint32_t>(2 * threads + 3, 0), kTypedUint, 0,
                           2 * threads + 3),
                nullptr);
      DispatchOne();

      std::vector<uint32_t> got(threads, 0xDEAD);
      kesh_glActiveTexture(GL_TEXTURE0);
      kesh_glBindTexture(GL_TEXTURE_3D, vol->glName);
      kesh_glGetTexImage(GL_TEXTURE_3D, 0,  GL_RED_INTEGER,
                         r.surfaceFormat == SVGA3D_R32_SINT ? GL_INT : GL_UNSIGNED_INT,
                         got.data());
      kesh_glBindTexture(GL_TEXTURE_3D, 0);
      for (uint32_t z = 0; z < depth; z++) {
         bool viewed = z >= r.first && z < r.first + r.count;
         for (uint32_t i = 0; i < w * h; i++) {
            uint32_t x = i % w, y = i / w;
            EXPECT_EQ(got[z * 16 + i],
                      viewed ? texelOf(x, y, z) + 1 + 0x100000 : texelOf(x, y, z))
               << "texel " << x << "," << y << " of slice " << z;
         }
      }
      std::vector<uint32_t> rec = SurfaceWords(41, 2 * threads + 3);
      EXPECT_EQ(rec[2 * threads], w);
      EXPECT_EQ(rec[2 * threads + 1], h);
      EXPECT_EQ(rec[2 * threads + 2], r.count) << "RESINFO of the view";
      for (uint32_t i = 0; i < threads; i++) {
         uint32_t x = i % 4, y = i / 4 % 4, z = i / 16;
         bool inside = z < r.count;
         EXPECT_EQ(rec[2 * i], inside ? texelOf(x, y, z + r.first) : 0u)
            << "load at " << x << "," << y << "," << z << " of the view";
         EXPECT_EQ(rec[2 * i + 1], inside ? texelOf(x, y, z + r.first) + 1 : 0u)
            << "atomic at " << x << "," << y << "," << z << " of the view";
      }
      glShim3DBackendOps.DestroyShader(4);
      Forget();
   }
}

/*
 * A dispatch reads the constant buffers bound for the compute stage: cb0
 * and cb1 of the compute stage hold other words than cb0 and cb1 of the
 * vertex stage, and the program stores CB[0][0] and CB[1][1] into its
 * UAV. A dispatch that read the vertex stage's buffers, or a point
 * nothing is bound at, leaves other words.
 */
TEST_F(GLComputeValueTest, DispatchReadsTheComputeStagesConstantBuffers)
{
   if (!StartCompute()) {
      return;
   }
   ASSERT_TRUE(DefineCompute(computeRows::Header(1, "") +
                             "DCL UAV[0], RAW\nDCL CB[0][0..0]\nDCL CB[1][0..1]\nDCL TEMP[0]\n"
                             "IMM UINT32 {0, 16, 0, 0}\n"
                             "0: MOV TEMP[0].xy, CB[0][0].xyxy\n1: MOV TEMP[0].zw, CB[1][1].xyxy\n"
                             "2: STORE_RAW UAV[0].xyzw, IMM[0].xxxx, TEMP[0]\n3: RET\n"));
   const uint32_t compute = SHIM3D_NUM_STAGES - 1;
   /* Surfaces 60 and 61 for the compute stage, 62 and 63 for the vertex stage. */
   const uint32_t words[4][8] = {
      {3, 4, 0, 0, 0, 0, 0, 0},
      {0, 0, 0, 0, 5, 6, 0, 0},
      {7, 8, 0, 0, 9, 10, 0, 0},
      {11, 12, 0, 0, 13, 14, 0, 0},
   };
   for (uint32_t i = 0; i < 4; i++) {
      GLSurface *s = Make(60 + i, SVGA3D_BUFFER, sizeof words[i], 1, GLSURF_BIND_CB,
                          GLSURF_DIM_BUFFER);
      ASSERT_NE(s, nullptr);
      GLState_BindBuffer(GLBUF_COPY_WRITE, s->glName);
      kesh_glBufferSubData(GL_COPY_WRITE_BUFFER, 0, sizeof words[i], words[i]);
      shim.constantBuffers[i < 2 ? compute : 0][i % 2] = {(int32_t)(60 + i), 0,
                                                         (uint32_t)sizeof words[i]};
   }
   ASSERT_NE(Uav(0, {kComputeRaw, std::vector<uint32_t>(4, 0xDEAD), {}}), nullptr);
   DispatchOne();
   std::vector<uint32_t> got = Words(0, 4);
   EXPECT_EQ(got, (std::vector<uint32_t>{3, 4, 5, 6}));
   memset(shim.constantBuffers, 0, sizeof shim.constantBuffers);
}

/*
 * A guest that changes only a compute sampler between two dispatches sets
 * only the sampler bit: the second dispatch samples through the new one
 * (point, then linear, at the texture's centre).
 */
TEST_F(GLComputeValueTest, ADispatchAfterASamplerChangeSamplesThroughTheNewSampler)
{
   if (!StartCompute()) {
      return;
   }
   ASSERT_TRUE(DefineCompute(computeRows::Header(1, "") +
                             "DCL UAV[0], RAW\nDCL RES[0], TYPED, 2D, FLOAT\nDCL SAMP[0]\n"
                             "DCL TEMP[0]\nIMM FLT32 {0.5, 0.5, 0, 0}\nIMM INT32 {0, 0, 0, 0}\n"
                             "0: SAMPLE_L TEMP[0], IMM[0].xyyy, RES[0], SAMP[0], IMM[0].zzzz\n"
                             "1: STORE_RAW UAV[0].xyzw, IMM[1].xxxx, TEMP[0]\n2: RET\n"));
   Resources();
   ASSERT_NE(Uav(0, {kComputeRaw, std::vector<uint32_t>(4, 0), {}}), nullptr);
   const uint32_t compute = SHIM3D_NUM_STAGES - 1;
   void *point = shim.samplers[compute][0], *linear = shim.samplers[compute][1];
   const float *t = &kComputeTexels[0][0];
   std::vector<uint32_t> nearest(4), blended(4);
   for (int c = 0; c < 4; c++) {
      nearest[c] = computeRows::F(t[3 * 4 + c]);
      blended[c] =
         computeRows::F(((t[c] + t[4 + c]) * 0.5f + (t[8 + c] + t[12 + c]) * 0.5f) * 0.5f);
   }
   DispatchOne();
   EXPECT_EQ(Words(0, 4), nearest);

   const struct {
      const char *name;
      void *sampler;
      const std::vector<uint32_t> &want;
   } rows[] = {
      {"PointToLinear", linear, blended},
      {"LinearBackToPoint", point, nearest},
   };
   for (const auto &r : rows) {
      shim.samplers[compute][0] = r.sampler;
      Shim3DDirtyState dirty = {};
      dirty.flags = SHIM3D_DIRTY_SAMPLERS;
      dirty.stages[compute].samplers = 1;
      glShim3DBackendOps.Dispatch(kContext, &shim, &dirty, 1, 1, 1);
      kesh_glMemoryBarrier(GL_ALL_BARRIER_BITS);
      EXPECT_EQ(Words(0, 4), r.want) << r.name;
   }
   shim.samplers[compute][0] = point;
}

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

/*
 * Atomics on a signed 2D image (R32_SINT, declared SINT): the returning
 * forms give the old texel as int bits; an unsigned minimum or maximum,
 * which GLSL has not for int images, runs as a compare-and-swap loop and
 * compares the words unsigned (7 against -1, -2 against 5); a signed
 * maximum is the host's own atomic.
 */
TEST_F(GLComputeValueTest, SignedImageAtomicsReturnTheOldTexelAndCompareUnsignedWhereAsked)
{
   if (!StartCompute()) {
      return;
   }
   ASSERT_TRUE(
      DefineCompute("COMP\nPROPERTY THREAD_GROUP_COUNT 1, 1, 1\n"
                    "DCL UAV[0], TYPED, 2D, SINT\nDCL UAV[1], TYPED, BUFFER, UINT\nDCL TEMP[0]\n"
                    "IMM INT32 {0, 1, 3, -1}\nIMM INT32 {5, -9, 2, 3}\n"
                    "0: IMM_ATOMIC_IADD TEMP[0].x, UAV[0], IMM[0].xxxx, IMM[0].zzzz\n"
                    "1: ATOMIC_UMAX UAV[0], IMM[0].yxxx, IMM[0].wwww\n"
                    "2: IMM_ATOMIC_UMIN TEMP[0].y, UAV[0], IMM[0].xxxx, IMM[1].xxxx\n"
                    "3: IMM_ATOMIC_IMAX TEMP[0].z, UAV[0], IMM[0].xxxx, IMM[1].yyyy\n"
                    "4: LD_UAV_TYPED TEMP[0].w, IMM[0].yxxx, UAV[0].xxxx\n"
                    "5: STORE_UAV_TYPED UAV[1].xyzw, IMM[0].xxxx, TEMP[0].xxxx\n"
                    "6: STORE_UAV_TYPED UAV[1].xyzw, IMM[0].yyyy, TEMP[0].yyyy\n"
                    "7: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].zzzz, TEMP[0].zzzz\n"
                    "8: STORE_UAV_TYPED UAV[1].xyzw, IMM[1].wwww, TEMP[0].wwww\n9: RET\n"));
   const uint32_t sid = 50;
   GLSurface *img =
      GLSurface_CreateSurface(sid, SVGA3D_R32_SINT, GLSURF_DIM_2D, 0,
                              GLSURF_BIND_SR | GLSURF_BIND_UA, 0, 1, 0, 0, 2, 1, 1, 1, 0);
   ASSERT_NE(img, nullptr);
   made.push_back(img);
   glManager.surfaces[sid + 1] = img;
   int32_t texels[2] = {-5, 7};
   SVGA3dSurfaceImage host = {};
   host.format = SVGA3D_R32_SINT;
   host.size = {2, 1, 1};
   host.rowPitch = 8;
   host.slicePitch = 8;
   host.data = texels;
   RenderOpsImageId id = {sid, 0, 0};
   SVGA3dCopyBox box = {0, 0, 0, 2, 1, 1, 0, 0, 0};
   GLManager_WriteImage(&host, &id, 0, &box);
   GLTextureView *v = GLTextureView_CreateEx(GLVIEW_TYPE_UA, sid, SVGA3D_R32_SINT, GLVIEW_DIM_2D, 0,
                                             1, 0, 1, 0, 0, 0, 0, 0, 0, 0);
   ASSERT_NE(v, nullptr);
   views.push_back(v);
   shim.computeUAViews[0] = v;
   ASSERT_NE(BufferView(true, 1, 41, std::vector<uint32_t>(4, 0xDEAD), kTypedUint, 0, 4), nullptr);
   DispatchOne();

   int32_t got[2] = {0, 0};
   kesh_glActiveTexture(GL_TEXTURE0);
   kesh_glBindTexture(GL_TEXTURE_2D, img->glName);
   kesh_glGetTexImage(GL_TEXTURE_2D, 0, GL_RED_INTEGER, GL_INT, got);
   kesh_glBindTexture(GL_TEXTURE_2D, 0);
   EXPECT_EQ(got[0], 5) << "-5 + 3, unsigned min with 5, signed max with -9";
   EXPECT_EQ(got[1], -1) << "unsigned max of 7 and -1";
   std::vector<uint32_t> rec = SurfaceWords(41, 4);
   EXPECT_EQ(rec, (std::vector<uint32_t>{(uint32_t)-5, (uint32_t)-2, 5, (uint32_t)-1}))
      << log->Text();
}

}  // namespace
}  // namespace nvltest
