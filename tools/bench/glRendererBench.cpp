/*
 * The full GL renderer's screen paths on Mesa (llvmpipe, so the "GPU" is
 * this CPU) under an Xvfb the benchmark starts, each against a reference
 * in the same run:
 * - the GPU change map of a 1920 x 1080 frame pair with 1% of its 64 x 64
 *   tiles changed (map and dirty tiles read back) against the CPU path,
 *   which reads the whole current frame and compares 8 x 8 blocks;
 * - a 1920 x 1080 XOR blit through GLBlit_BitBlt against the CPU raster
 *   op on host memory.
 * Each pair runs both in every iteration ("ratio": the GL path's time
 * over the CPU one's). Counters: bytesRead is what the GL path reads back
 * per frame, ref_bytesRead what the CPU path reads.
 */
#include <benchmark/benchmark.h>

#include <string.h>

#include <random>
#include <vector>

#include "benchGL.h"
#include "interleaved.h"
#include "GLChangeMap.h"
#include "GLRenderer.h"
#include "GLSurface.h"
#include "GLTexels.h"
#include "raster.h"

namespace {

const uint32_t kW = 1920, kH = 1080;
nvltest::Xvfb *xvfb;
GLSurface *prev, *cur;
std::vector<uint8_t> prevBytes, curBytes;

GLSurface *
MakeScreen(uint32_t id, const std::vector<uint8_t> &bytes)
{
   GLSurface *s = GLSurface_CreateSurface(id, SVGA3D_A8R8G8B8, GLSURF_DIM_2D, 0,
                                          GLSURF_BIND_SR | GLSURF_BIND_RT, 0, 1, 0, 0, kW, kH,
                                          1, 1, 0);
   if (s == nullptr) {
      return nullptr;
   }
   glManager.surfaces[id + 1] = s;
   SVGA3dSurfaceImage img = {};
   img.format = SVGA3D_A8R8G8B8;
   img.size = {kW, kH, 1};
   img.rowPitch = kW * 4;
   img.slicePitch = kW * kH * 4;
   img.data = const_cast<uint8_t *>(bytes.data());
   SVGA3dCopyBox whole = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   GLSurfaceImage at = {s, 0, 0};
   GLSurfaceTexture_Upload(&at, 1, nullptr, 0, &img, &whole);
   return s;
}

bool
Start()
{
   if (cur != nullptr) {
      return true;
   }
   if (!benchgl::StartXvfb(xvfb, true) || !benchgl::StartHost(*xvfb) ||
       !benchgl::StartManager()) {
      return false;
   }
   prevBytes.resize((size_t)kW * kH * 4);
   for (size_t i = 0; i < prevBytes.size(); i++) {
      prevBytes[i] = (uint8_t)(i * 7 + (i >> 9));
   }
   curBytes = prevBytes;
   /* 1% of the 30 x 17 tiles: five, one changed pixel each. */
   std::mt19937 rng(1);
   for (int i = 0; i < 5; i++) {
      uint32_t x = rng() % kW, y = rng() % kH;
      curBytes[((size_t)y * kW + x) * 4] ^= 0x5A;
   }
   prev = MakeScreen(1, prevBytes);
   cur = MakeScreen(2, curBytes);
   return prev != nullptr && cur != nullptr;
}

void
BM_ChangeMapGPUVsCPU(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   RenderOpsImageId p = {prev->id, 0, 0}, c = {cur->id, 0, 0};
   SVGA3dBox box = {0, 0, 0, kW, kH, 1};
   std::vector<uint8_t> map(4050), host((size_t)kW * kH * 4);
   std::vector<uint8_t> cpuMap(4050), cpuHost((size_t)kW * kH * 4);
   uint64_t read = 0;
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         uint32_t size = 0;
         if (!GLChangeMap_GetChangeMap(&p, &c, (uint32_t)map.size(), &size, map.data())) {
            ok = false;
            return;
         }
         GLChangeMap_ChangeMapBltToBGRX(&c, map.data(), host.data(), kW * 4);
         kesh_glFinish();
         GLChangeMapEntry *e = GLChangeMap_FindEntry(kH, kW);
         read = size + GLChangeMap_ForEachTile(
                          kH, kW, e, map.data(), [](const GLChangeMapRect *, void *) {},
                          nullptr);
      },
      [&] {
         RenderOpsMappedImage m;
         GLSurface_MapImage(&c, &box, GLBUFMAP_READ, &m);
         const uint8_t *now = (const uint8_t *)m.info.data;
         memset(cpuMap.data(), 0, cpuMap.size());
         for (uint32_t y = 0; y < kH; y++) {
            const uint8_t *a = now + (size_t)y * m.info.rowPitch;
            const uint8_t *b = prevBytes.data() + (size_t)y * kW * 4;
            for (uint32_t bx = 0; bx < kW / 8; bx++) {
               if (memcmp(a + bx * 32, b + bx * 32, 32) != 0) {
                  cpuMap[(y / 8) * 30 + bx / 8] |= (uint8_t)(1u << (bx % 8));
               }
            }
         }
         Raster_CopyRect(cpuHost.data(), kW * 4, now, m.info.rowPitch, 4, 0, 0, 0, 0, kW, kH);
         GLSurface_UnmapImage(&m);
         benchmark::DoNotOptimize(cpuMap.data());
      });
   if (!ok) {
      state.SkipWithError("declined");
   }
   state.counters["bytesRead"] = (double)read;
   state.counters["ref_bytesRead"] = (double)kW * kH * 4;
}

void
BM_BitBltGLVsCPU(benchmark::State &state)
{
   if (!Start()) {
      state.SkipWithError("no GL");
      return;
   }
   RenderOpsImageId p = {prev->id, 0, 0}, c = {cur->id, 0, 0};
   SVGA3dCopyBox box = {0, 0, 0, kW, kH, 1, 0, 0, 0};
   std::vector<uint8_t> src((size_t)kW * kH * 4, 0x3C), dst((size_t)kW * kH * 4, 0xA5);
   nvlbench::RunInterleaved(
      state,
      [&] {
         GLBlit_BitBlt(&p, &c, 5, 0, &box);
         kesh_glFinish();
      },
      [&] {
         Raster_ROPCopyRect(dst.data(), kW * 4, src.data(), kW * 4, 4, 0, 0, RASTER_ROP_XOR, 0,
                            0, kW, kH);
         benchmark::DoNotOptimize(dst.data());
      });
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
}

}  // namespace

BENCHMARK(BM_ChangeMapGPUVsCPU)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_BitBltGLVsCPU)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
