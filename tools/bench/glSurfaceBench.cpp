/*
 * A 1920 x 1080 B8G8R8A8 upload through GLSurfaceTexture_Upload against a
 * bare glTexSubImage2D of the same bytes, and a whole-image read-back
 * through GLSurfaceTextureDownload (pooled pixel buffer) against a bare
 * pixel-pack buffer read and map, on Mesa (llvmpipe) under an Xvfb that
 * the benchmark starts. Each pair runs both in every iteration ("ratio":
 * ours over the bare twin); the bare turns bind through the state shadows
 * so that neither turn leaves the other a stale binding.
 */
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "benchGL.h"
#include "interleaved.h"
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
   // Both benchmarks share this surface; whichever runs first creates it.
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
   // The bare turns bind this surface's texture, so a surface with no GL name is no use here.
   return surface != nullptr && surface->glName != 0;
}

void
BM_UploadSurfaceVsRawTexSubImage(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   // Rows are tightly packed: 1920 * 4 = 7680 bytes a row and 7680 * 1080 = 8,294,400 for the
   // image, the size of pixels.
   SVGA3dSurfaceImage cpu = {SVGA3D_B8G8R8A8_UNORM, {kW, kH, 1}, kW * 4, kW * 4 * kH,
                             pixels.data()};
   SVGA3dCopyBox box = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   GLSurfaceImage img = {surface, 0, 0};
   nvlbench::RunInterleaved(
      state,
      [&] {
         GLSurfaceTexture_Upload(&img, 1, nullptr, 0, &cpu, &box);
         // GL may return from an upload before the work is done; finishing inside each turn keeps
         // it out of the other's time.
         kesh_glFinish();
      },
      [] {
         // With an unpack buffer bound, GL would read pixels.data() as an offset into it. Row
         // length 0 means rows as wide as the upload.
         GLState_BindBuffer(GLBUF_PIXEL_UNPACK, 0);
         GLState_SetUnpackRowLength(0, 0);
         GLSurfaceTexture_Bind(surface);
         kesh_glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, surface->glFormat.pixelFormat,
                              surface->glFormat.pixelType, pixels.data());
         kesh_glFinish();
      });
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

void
BM_ReadBackSurfaceVsRawPackBuffer(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   GLSurfaceImage img = {surface, 0, 0};
   SVGA3dSize size = {kW, kH, 1};
   GLuint pbo = 0;
   kesh_glGenBuffers(1, &pbo);
   GLState_BindBuffer(GLBUF_PIXEL_PACK, pbo);
   // Null data only allocates storage; it happens once, outside the timed turns.
   kesh_glBufferData(GL_PIXEL_PACK_BUFFER, pixels.size(), nullptr, GL_STREAM_READ);
   nvlbench::RunInterleaved(
      state,
      [&] {
         GLTransferBuffer t;
         GLSurfaceTexture_PrepareTransfer(&img, &t, GLTRANSFER_READBACK, &size,
                                          SVGA3D_B8G8R8A8_UNORM, false, true);
         GLSurfaceTextureDownload(&img, &t, nullptr);
         // glMapBufferRange acts on the bound pack buffer, and the image starts at t.bufferOffset
         // within it, so both come from the prepared transfer. The read mapping waits for pending
         // GL writes to the buffer, so this turn needs no glFinish.
         GLState_BindBuffer(GLBUF_PIXEL_PACK, t.bufferName);
         const void *p = kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, t.bufferOffset,
                                               t.byteSize, GL_MAP_READ_BIT);
         benchmark::DoNotOptimize(p);
         kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      },
      [&] {
         // The other turn leaves its own buffer bound, so pbo is bound again every turn.
         GLState_BindBuffer(GLBUF_PIXEL_PACK, pbo);
         GLState_SetPackRowLength(0);
         GLSurfaceTexture_Bind(surface);
         // With a pack buffer bound, the null pointer is offset 0 in pbo, not a client address.
         kesh_glGetTexImage(GL_TEXTURE_2D, 0, surface->glFormat.pixelFormat,
                            surface->glFormat.pixelType, nullptr);
         const void *p = kesh_glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, pixels.size(),
                                               GL_MAP_READ_BIT);
         benchmark::DoNotOptimize(p);
         kesh_glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
      });
   // Deleting a bound buffer resets GL's binding without the shadow knowing, so it is unbound
   // through the shadow first.
   GLState_BindBuffer(GLBUF_PIXEL_PACK, 0);
   kesh_glDeleteBuffers(1, &pbo);
   state.SetBytesProcessed(state.iterations() * pixels.size());
}

}  // namespace

BENCHMARK(BM_UploadSurfaceVsRawTexSubImage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackSurfaceVsRawPackBuffer)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
