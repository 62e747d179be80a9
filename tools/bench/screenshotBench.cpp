/*
 * The combined screenshot of two 1920x1080 screens with a gap (so the
 * image has alpha), taken through the frame update's entry point on the
 * CPU renderer, against libpng encoding the same rows directly into
 * memory with the same settings (defaults, BGRA input, RGBA output), both
 * in every iteration. The ratio of interest is reference time / our time
 * ("ref_over_ours"); "ratio" is its inverse.
 */
#include <png.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "qelCoreSetup.h"
#include "poll.h"
#include "pollDefault.h"
#include "qel.h"
#include "qelFrame.h"
#include "qelLock.h"
#include "qelMemMgr.h"
#include "qelPoll.h"
#include "qelScreenShot.h"
#include "renderMain.h"
#include "renderOps.h"
#include "swb.h"

namespace {

constexpr int32_t kW = 1920;
constexpr int32_t kH = 1080;
constexpr int32_t kGap = 100;

/* Desktop-like content: flat areas, a gradient, noisy text runs. */
void
Fill(uint32_t *p, uint32_t seed)
{
   for (int32_t y = 0; y < kH; y++) {
      for (int32_t x = 0; x < kW; x++) {
         uint32_t v = 0xff000000u | (uint32_t)(80 + y / 8) << 16 | (uint32_t)(40 + x / 16) << 8 | 30;
         if (x >= 200 && x < 1400 && y >= 100 && y < 900) {
            v = 0xfff0f0f0u;
            if ((y - 100) % 20 < 12 && y < 600) {
               seed = seed * 1103515245u + 12345u;
               if ((seed >> 16) % 3 == 0) {
                  v = 0xff202020u;
               }
            }
         }
         p[(size_t)y * kW + x] = v;
      }
   }
}

struct Desktop {
   std::vector<uint32_t> combined;   /* the reference's rows, as our image has them */

   Desktop()
   {
      nvltest::StartQELBase();
      QELConfigBlock &c = nvltest::ResetQELConfig();
      c.qel_screenRegionComplexityLimit = 128;
      c.qel_screenRegionTileSize = 64;
      QELRenderOps_PowerOn();
      RenderMain_PowerOn();
      SWB_Init();
      SWBScreenComp_PowerOn();
      combined.assign((size_t)(2 * kW) * kH, 0);
      for (uint32_t id = 0; id < 2; id++) {
         SWBScreen s = { id, 0, kW, kH, (int32_t)id * (kW + kGap), 0 };
         SWBScreen_Define(&s);
         uint32_t sid = QELRenderOps_DefineSurface(QELRenderOps_Installed(), 0x28, 0, 2, 6,
                                                   QELTYPE_VGA_SCREEN, SVGA3D_X8R8G8B8, 1, 1, 0,
                                                   0, (uint64_t)kW | ((uint64_t)kH << 32), 1, 1, 0);
         uint32_t *p = (uint32_t *)QELBasicOps_SurfaceBlock(sid);
         Fill(p, 7 + id);
         SWBScreenComp_SetScreenSurface(id, (int32_t)sid);
         for (int32_t y = 0; y < kH; y++) {
            memcpy(&combined[(size_t)y * 2 * kW + (size_t)id * kW], p + (size_t)y * kW, kW * 4);
         }
      }
      /* The presented surfaces are chosen by a composition step. */
      SWBScreenComp_Update();
      SWBScreenComp_Compose();
      SWBScreenComp_EndFrame();
      QELFrame_PowerOn();
      QELScreenShotMgr_Init();
   }
};

Desktop &
TheDesktop()
{
   static Desktop d;
   return d;
}

size_t lastBytes;

void
KeepSize(const QELScreenshotResult *result, void *)
{
   lastBytes = result->numImages == 1 ? result->images[0].pngLength : 0;
}

struct MemOut {
   std::vector<uint8_t> bytes;
};

void
WriteMem(png_structp png, png_bytep data, png_size_t length)
{
   MemOut *out = (MemOut *)png_get_io_ptr(png);
   out->bytes.insert(out->bytes.end(), data, data + length);
}

/* libpng's encoding of the same rows; the PNG's size, 0 on a failure. */
size_t
LibpngSameRows(const std::vector<uint32_t> &rows)
{
   MemOut out;
   out.bytes.reserve(1 << 20);
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   png_infop info = png_create_info_struct(png);
   if (setjmp(png_jmpbuf(png)) != 0) {
      png_destroy_write_struct(&png, &info);
      return 0;
   }
   png_set_write_fn(png, &out, WriteMem, NULL);
   png_set_IHDR(png, info, 2 * kW, kH, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   png_set_bgr(png);
   for (int32_t y = 0; y < kH; y++) {
      png_write_row(png, (png_const_bytep)&rows[(size_t)y * 2 * kW]);
   }
   png_write_end(png, NULL);
   png_destroy_write_struct(&png, &info);
   return out.bytes.size();
}

void
BM_CombinedScreenshotVsLibpng(benchmark::State &state)
{
   const std::vector<uint32_t> &rows = TheDesktop().combined;
   QELScreenshotRequest r = { true, QEL_SCREENSHOT_FORMAT_PNG, KeepSize, NULL };
   size_t refBytes = 0;
   nvlbench::RunInterleaved(
      state,
      [&r] {
         QELLock_Acquire();
         QELScreenShotMgr_Request(&r);
         QELScreenShotMgr_TakeAll();
         QELLock_Release();
      },
      [&] { refBytes = LibpngSameRows(rows); });
   state.counters["bytes"] = (double)lastBytes;
   state.counters["ref_bytes"] = (double)refBytes;
   double ratio = state.counters["ratio"];
   state.counters["ref_over_ours"] = ratio > 0 ? 1 / ratio : 0;
   if (lastBytes == 0 || refBytes == 0) {
      state.SkipWithError("no image");
   }
}
BENCHMARK(BM_CombinedScreenshotVsLibpng)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
