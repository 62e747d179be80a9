/*
 * A 1920 x 1080 B8G8R8A8 upload through GLSurfaceTexture_Upload against a
 * bare glTexSubImage2D of the same bytes, and a whole-image read-back
 * through GLSurfaceTextureDownload (pooled pixel buffer) against a bare
 * pixel-pack buffer read and map, on Mesa (llvmpipe) under an Xvfb that
 * the benchmark starts. Report each as a ratio to its bare twin.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "benchGL.h"
#include "GLManager.h"
#include "GLSurface.h"
#include "glHost.h"
#include "keshGL.h"
#include "preference.h"
#include "qel.h"
#include "qelMemMgr.h"

namespace {

const uint32_t kW = 1920, kH = 1080;
nvltest::Xvfb *xvfb;
GLSurface *surface;
std::vector<uint8_t> pixels(kW * kH * 4);

bool
Start()
{
   if (surface != nullptr) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   surface = GLSurface_CreateSurface(1, SVGA3D_B8G8R8A8_UNORM, 2, 0, 0x8, 0, 1, 0, 0, kW, kH, 1,
                                     1, 0);
   for (size_t i = 0; i < pixels.size(); i++) {
      pixels[i] = (uint8_t)(i * 13);
   }
   return surface != nullptr && surface->glName != 0;
}

void
BM_UploadRawTexSubImage(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
   GLState_SetUnpackRowLength(0, 0);
   GLSurfaceTexture_Bind(surface);
   for (auto _ : state) {
      kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, surface->glFormat.pixelFormat,
                           surface->glFormat.pixelType, pixels.data());
      kesh_glFinish();
   }
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

void
BM_UploadSurface(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   SVGA3dSurfaceImage cpu = {SVGA3D_B8G8R8A8_UNORM, {kW, kH, 1}, kW * 4, kW * 4 * kH,
                             pixels.data()};
   SVGA3dCopyBox box = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   GLSurfaceImage img = {surface, 0, 0};
   for (auto _ : state) {
      GLSurfaceTexture_Upload(&img, 1, nullptr, 0, &cpu, &box);
      kesh_glFinish();
   }
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

void
BM_ReadBackRawPackBuffer(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLuint pbo = 0;
   kesh_glGenBuffers(1, &pbo);
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
   kesh_glBufferData(GL_PIXEL_PACK_BUFFER, pixels.size(), nullptr, GL_STREAM_READ);
   GLState_SetPackRowLength(0);
   kesh_glBindTexture(GL_TEXTURE_2D, surface->glName);
   for (auto _ : state) {
      kesh_glGetTexImage(GL_TEXTURE_2D, 0, surface->glFormat.pixelFormat,
                         surface->glFormat.pixelType, nullptr);
      const void *p = kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, pixels.size(),
                                            GL_MAP_READ_BIT);
      benchmark::DoNotOptimize(p);
      kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   }
   kesh_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
   glBufferBindings.rows[GLBUF_PIXEL_PACK].name = 0;
   kesh_glDeleteBuffers(1, &pbo);
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

void
BM_ReadBackSurface(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLSurfaceImage img = {surface, 0, 0};
   SVGA3dSize size = {kW, kH, 1};
   for (auto _ : state) {
      GLTransferBuffer t;
      GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                       SVGA3D_B8G8R8A8_UNORM, false, true);
      GLSurfaceTextureDownload(&img, &t, nullptr);
      GLState_BindBuffer(GLBUF_PIXEL_PACK, t.bufferName);
      const void *p = kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, t.bufferOffset, t.byteSize,
                                            GL_MAP_READ_BIT);
      benchmark::DoNotOptimize(p);
      kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
   }
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

}  // namespace

BENCHMARK(BM_UploadRawTexSubImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadSurface)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackRawPackBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackSurface)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
