/*
 * PNG encode and decode of a 1920x1080 screenshot against a small driver
 * of libpng's simplified API on the same pixels, in the same run. Ours is
 * measured at levels 1, 6 and 9 with the None and the Sub row filter; the
 * simplified writer has no level or filter knobs, so it runs with its
 * defaults (level 6, adaptive filters) and with PNG_IMAGE_FLAG_FAST.
 * Decoders read the bytes our encoder made for the same case into a
 * freshly allocated image. Each of ours runs with its reference in every
 * iteration ("ratio": ours over libpng's; the encoder's "fast" argument
 * picks the reference's mode). Counters: "bytes" the encoded size, and
 * "ref_bytes" the simplified writer's.
 */
#include <png.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "dynbuf.h"
#include "imageUtil.h"
#include "interleaved.h"

namespace {

constexpr uint32_t kW = 1920;
constexpr uint32_t kH = 1080;

/* Desktop-like content: a gradient, flat windows, text runs, a photo. */
const std::vector<uint8_t> &
Screenshot()
{
   static std::vector<uint8_t> px = [] {
      std::vector<uint8_t> p((size_t)kW * kH * 4);
      uint32_t seed = 12345;
      for (uint32_t y = 0; y < kH; y++) {
         for (uint32_t x = 0; x < kW; x++) {
            uint8_t *q = &p[((size_t)y * kW + x) * 4];
            q[0] = (uint8_t)(80 + y / 8);
            q[1] = (uint8_t)(40 + x / 16);
            q[2] = 30;
            q[3] = 0xFF;
            bool window = x >= 200 && x < 1400 && y >= 100 && y < 900;
            if (window) {
               q[0] = q[1] = q[2] = 0xF0;
               bool text = (y - 140) % 20 < 12 && x >= 240 && x < 1300 && y >= 140 && y < 600;
               if (text) {
                  seed = seed * 1103515245u + 12345u;
                  if ((seed >> 16) % 3 == 0) {
                     q[0] = q[1] = q[2] = 0x20;
                  }
               }
               bool photo = x >= 300 && x < 940 && y >= 620 && y < 880;
               if (photo) {
                  seed = seed * 1103515245u + 12345u;
                  q[0] = (uint8_t)(x + (seed >> 28));
                  q[1] = (uint8_t)(y + (seed >> 26));
                  q[2] = (uint8_t)((x ^ y) + (seed >> 29));
               }
            }
         }
      }
      return p;
   }();
   return px;
}

ImageInfo
ScreenshotInfo()
{
   ImageInfo img;
   memset(&img, 0, sizeof img);
   img.width = kW;
   img.height = kH;
   img.depth = 24;
   img.bpp = 32;
   img.bytesPerLine = kW * 4;
   img.pixels = const_cast<uint8_t *>(Screenshot().data());
   return img;
}

PNGWriteOptions
Options(int level, bool sub)
{
   PNGWriteOptions o = {};
   o.setCompressionLevel = true;
   o.compressionLevel = (uint32_t)level;
   o.filterNone = !sub;
   o.filterSub = sub;
   return o;
}

std::vector<uint8_t>
OurPNG(int level, bool sub)
{
   ImageInfo img = ScreenshotInfo();
   PNGWriteOptions o = Options(level, sub);
   DynBuf out;
   if (!ImageUtil_EncodePNG(&img, &o, &out)) {
      abort();
   }
   std::vector<uint8_t> b((uint8_t *)DynBuf_Get(&out),
                          (uint8_t *)DynBuf_Get(&out) + DynBuf_GetSize(&out));
   DynBuf_Destroy(&out);
   return b;
}

/* libpng's simplified writer; false on a failure. */
bool
SimplifiedEncode(const std::vector<uint8_t> &px, std::vector<uint8_t> &out, bool fast,
                 png_alloc_size_t *size)
{
   png_image pi;
   memset(&pi, 0, sizeof pi);
   pi.version = PNG_IMAGE_VERSION;
   pi.width = kW;
   pi.height = kH;
   pi.format = PNG_FORMAT_BGRA;
   pi.flags = fast ? PNG_IMAGE_FLAG_FAST : 0;
   *size = out.size();
   return png_image_write_to_memory(&pi, out.data(), size, 0, px.data(), 0, NULL) != 0;
}

/* libpng's simplified reader into a fresh image; false on a failure. */
bool
SimplifiedDecode(const std::vector<uint8_t> &png)
{
   png_image pi;
   memset(&pi, 0, sizeof pi);
   pi.version = PNG_IMAGE_VERSION;
   if (!png_image_begin_read_from_memory(&pi, png.data(), png.size())) {
      return false;
   }
   pi.format = PNG_FORMAT_BGRA;
   /* A fresh image each time, as ImageUtil_ReadPNGBuffer makes one. */
   uint8_t *px = (uint8_t *)malloc(PNG_IMAGE_SIZE(pi));
   if (px == NULL || !png_image_finish_read(&pi, NULL, px, 0, NULL)) {
      free(px);
      png_image_free(&pi);
      return false;
   }
   benchmark::DoNotOptimize(px);
   free(px);
   return true;
}

void
BM_EncodePNGVsSimplified(benchmark::State &state)
{
   ImageInfo img = ScreenshotInfo();
   PNGWriteOptions o = Options((int)state.range(0), state.range(1) != 0);
   const std::vector<uint8_t> &px = Screenshot();
   std::vector<uint8_t> refOut((size_t)kW * kH * 5);
   bool fast = state.range(2) != 0;
   size_t size = 0;
   png_alloc_size_t refSize = 0;
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         DynBuf out;
         if (!ImageUtil_EncodePNG(&img, &o, &out)) {
            ok = false;
            return;
         }
         size = DynBuf_GetSize(&out);
         DynBuf_Destroy(&out);
      },
      [&] { ok = SimplifiedEncode(px, refOut, fast, &refSize) && ok; });
   if (!ok) {
      state.SkipWithError("encode failed");
   }
   state.counters["bytes"] = (double)size;
   state.counters["ref_bytes"] = (double)refSize;
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
}
BENCHMARK(BM_EncodePNGVsSimplified)
   ->ArgNames({"level", "sub", "fast"})
   ->ArgsProduct({{1, 6, 9}, {0, 1}, {0, 1}})
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

void
BM_DecodePNGVsSimplified(benchmark::State &state)
{
   std::vector<uint8_t> png = OurPNG((int)state.range(0), state.range(1) != 0);
   bool ok = true;
   nvlbench::RunInterleaved(
      state,
      [&] {
         ImageInfo img;
         if (!ImageUtil_ReadPNGBuffer(&img, png.data(), png.size(), IMAGE_PNG_KEEP_ALPHA)) {
            ok = false;
            return;
         }
         benchmark::DoNotOptimize(img.pixels);
         ImageUtil_FreeImage(&img);
      },
      [&] { ok = SimplifiedDecode(png) && ok; });
   if (!ok) {
      state.SkipWithError("decode failed");
   }
   state.counters["bytes"] = (double)png.size();
   state.SetBytesProcessed(state.iterations() * (int64_t)kW * kH * 4);
}
BENCHMARK(BM_DecodePNGVsSimplified)
   ->ArgNames({"level", "sub"})
   ->ArgsProduct({{1, 6, 9}, {0, 1}})
   ->UseManualTime()
   ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
