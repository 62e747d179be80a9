/*
 * Moving texels on the full GL renderer, each against its bare GL twin
 * on Mesa (llvmpipe) under an Xvfb that the benchmark starts:
 * - a 1920 x 1080 same-format copy through GLSurface_CopyRegion against
 *   a bare glCopyImageSubData;
 * - a read-write map and unmap of a 1920 x 1080 box through the
 *   renderer's map entries against a bare pixel-pack read, buffer map
 *   and re-upload from that buffer.
 * Each pair runs both in every iteration ("ratio": ours over the twin);
 * the bare turns bind through the state shadows so that neither turn
 * leaves the other a stale binding.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include "benchGL.h"
#include "interleaved.h"
#include "GLManager.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "glHost.h"
#include "keshGL.h"
#include "qelMemMgr.h"

namespace {

const uint32_t kW = 1920, kH = 1080;
nvltest::Xvfb *xvfb;
GLSurface *src, *dst;

bool
Start()
{
   if (src != nullptr) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   src = GLSurface_CreateSurface(1, SVGA3D_B8G8R8A8_UNORM, 2, 0, 0x28, 0, 1, 0, 0, kW, kH, 1, 1,
                                 0);
   dst = GLSurface_CreateSurface(2, SVGA3D_B8G8R8A8_UNORM, 2, 0, 0x28, 0, 1, 0, 0, kW, kH, 1, 1,
                                 0);
   if (src == nullptr || dst == nullptr) {
      return false;
   }
   glManager.surfaces[2] = src;
   glManager.surfaces[3] = dst;
   return src->glName != 0 && dst->glName != 0;
}

void
BM_CopyRegionVsRawCopyImageSubData(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLSurfaceImage a = {src, 0, 0}, b = {dst, 0, 0};
   SVGA3dBox box = {0, 0, 0, kW, kH, 1};
   nvlbench::RunInterleaved(
      state,
      [&] {
         GLSurface_CopyRegion(&a, &b, &box, &box);
         kesh_glFinish();
      },
      [] {
         kesh_glCopyImageSubData(src->glName, GL_TEXTURE_2D, 0, 0, 0, 0, dst->glName,
                                 GL_TEXTURE_2D, 0, 0, 0, 0, kW, kH, 1);
         kesh_glFinish();
      });
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
}

void
BM_MapImageReadWriteVsRawPackMapUpload(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   RenderOpsImageId id = {src->id, 0, 0};
   SVGA3dBox box = {0, 0, 0, kW, kH, 1};
   const size_t bytes = (size_t)kW * kH * 4;
   GLuint pbo = 0;
   kesh_glGenBuffers(1, &pbo);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, pbo);
   kesh_glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         RenderOpsMappedImage m;
         GLSurface_MapImage(&id, &box, GLBUFMAP_READ | GLBUFMAP_WRITE, &m);
         if (m.info.data == nullptr) {
            ok = false;
            return;
         }
         ((uint8_t *)m.info.data)[0] ^= 1;
         GLSurface_UnmapImage(&m);
         kesh_glFinish();
      },
      [&] {
         GLState_SetPackRowLength(0);
         GLState_SetUnpackRowLength(0, 0);
         GLSurfaceTexture_Bind(src);
         GLState_BindBuffer(GLBUF_PIXEL_PACK, pbo);
         kesh_glGetTexImage(GL_TEXTURE_2D, 0, src->glFormat.pixelFormat, src->glFormat.pixelType,
                            nullptr);
         uint8_t *p = (uint8_t *)kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes,
                                                       GL_MAP_READ_BIT | GL_MAP_WRITE_BIT);
         p[0] ^= 1;
         kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
         GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, pbo);
         kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, src->glFormat.pixelFormat,
                              src->glFormat.pixelType, nullptr);
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
         kesh_glFinish();
      });
   if (!ok) {
      state.SkipWithError("map failed");
   }
   kesh_glDeleteBuffers(1, &pbo);
   state.SetBytesProcessed(state.iterations() * (int64_t)bytes);
}

}  // namespace

BENCHMARK(BM_CopyRegionVsRawCopyImageSubData)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapImageReadWriteVsRawPackMapUpload)
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
