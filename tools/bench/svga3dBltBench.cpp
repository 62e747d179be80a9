/*
 * The software copy engine against references measured in the same run:
 * memcpy for a same-format box copy, libyuv for the video conversions to
 * and from 32-bit RGB, and pixman's premultiplied OVER for the alpha
 * blends. Each benchmark reports bytes or pixels per second; the video
 * pairs run libyuv interleaved with ours and report the ratio, and the
 * largest channel difference to libyuv (our formulas differ from its).
 */
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <libyuv.h>
#include <pixman.h>

#include "svga3dBlt.h"
#include "svga3dLogicOps.h"

namespace {

constexpr uint32_t W = 1920;
constexpr uint32_t H = 1080;

struct Img {
   std::vector<uint8_t> bytes;
   SVGA3dSurfaceImage image;

   Img(uint32_t format, uint32_t w, uint32_t h)
   {
      const SVGA3dSurfaceDesc *desc = &g_SVGA3dSurfaceDescs[format];
      SVGA3dSize size = { w, h, 1 };
      uint32_t pitch = SVGA3dSurface_CalcPitch(desc, &size);
      uint32_t slice = SVGA3dSurface_CalcSlicePitch(desc, &size, pitch);
      bytes.resize(slice);
      for (size_t i = 0; i < bytes.size(); i++) {
         bytes[i] = (uint8_t)(i * 131 + (i >> 7));
      }
      image = { format, size, pitch, slice, bytes.data() };
   }
};

void
BM_CopyBoxSameFormat(benchmark::State &state)
{
   Img src(SVGA3D_B8G8R8A8_UNORM, W, H), dst(SVGA3D_B8G8R8A8_UNORM, W, H);
   SVGA3dCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   for (auto _ : state) {
      SVGA3dSurface_CopyBox(&src.image, &dst.image, &box);
      benchmark::DoNotOptimize(dst.bytes.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_CopyBoxSameFormat);

void
BM_CopyBoxMemcpy(benchmark::State &state)
{
   Img src(SVGA3D_B8G8R8A8_UNORM, W, H), dst(SVGA3D_B8G8R8A8_UNORM, W, H);
   for (auto _ : state) {
      memcpy(dst.bytes.data(), src.bytes.data(), (size_t)W * H * 4);
      benchmark::DoNotOptimize(dst.bytes.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_CopyBoxMemcpy);

/*
 * The same copy between blocks placed as heap blocks of a frame's size
 * are: each starts a few header bytes past a page, so the destination is
 * often 8 or 16 bytes ahead of the source there. Arg: how far past a page
 * the destination starts (the source starts at one); the reference is
 * memcpy of the same bytes between the page-aligned pair, in the same run.
 */
struct PlacedPair {
   std::vector<uint8_t> block;
   SVGA3dSurfaceImage src, dst;
   uint8_t *aligned = nullptr;

   explicit PlacedPair(uint32_t ahead)
   {
      const size_t bytes = (size_t)W * H * 4;
      block.assign(2 * bytes + 3 * 4096, 1);
      uint8_t *base = block.data() + (4096 - (uintptr_t)block.data() % 4096) % 4096;
      size_t second = (bytes + 4095) / 4096 * 4096 + 4096;
      SVGA3dSize size = { W, H, 1 };
      src = { SVGA3D_B8G8R8A8_UNORM, size, W * 4, W * H * 4, base };
      dst = { SVGA3D_B8G8R8A8_UNORM, size, W * 4, W * H * 4, base + second + ahead };
      aligned = base + second;
   }
};

void
BM_CopyBoxSameFormatPlaced(benchmark::State &state)
{
   PlacedPair p((uint32_t)state.range(0));
   SVGA3dCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   for (auto _ : state) {
      SVGA3dSurface_CopyBox(&p.src, &p.dst, &box);
      benchmark::DoNotOptimize(p.dst.data);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_CopyBoxSameFormatPlaced)->Arg(0)->Arg(8)->Arg(16)->Arg(48);

void
BM_CopyBoxMemcpyAligned(benchmark::State &state)
{
   PlacedPair p(0);
   for (auto _ : state) {
      memcpy(p.aligned, p.src.data, (size_t)W * H * 4);
      benchmark::DoNotOptimize(p.aligned);
   }
   state.SetBytesProcessed((int64_t)state.iterations() * W * H * 4);
}
BENCHMARK(BM_CopyBoxMemcpyAligned);

const uint32_t kVideo[] = { SVGA3D_UYVY, SVGA3D_YUY2, SVGA3D_NV12, SVGA3D_YV12, SVGA3D_AYUV };

/*
 * libyuv has no AYUV to or from ARGB; its counterpart is I444, the same
 * full-resolution chroma in three planes, read from or written to the
 * first bytes of the AYUV image.
 */

void
LibyuvConvert(uint32_t format, const Img &src, uint8_t *argb)
{
   const uint8_t *p = src.bytes.data();
   switch (format) {
   case SVGA3D_UYVY:
      libyuv::UYVYToARGB(p, (int)src.image.rowPitch, argb, W * 4, W, H);
      break;
   case SVGA3D_YUY2:
      libyuv::YUY2ToARGB(p, (int)src.image.rowPitch, argb, W * 4, W, H);
      break;
   case SVGA3D_NV12:
      libyuv::NV12ToARGB(p, W, p + W * H, W, argb, W * 4, W, H);
      break;
   case SVGA3D_AYUV:
      libyuv::I444ToARGB(p, W, p + W * H, W, p + 2 * W * H, W, argb, W * 4, W, H);
      break;
   default: {
      const uint8_t *v = p + W * H;
      const uint8_t *u = v + (W / 2) * (H / 2);
      libyuv::I420ToARGB(p, W, u, W / 2, v, W / 2, argb, W * 4, W, H);
      break;
   }
   }
}

/* libyuv's counterpart of a copy from 32-bit colour into the video format. */
void
LibyuvFromARGB(uint32_t format, const uint8_t *argb, Img *dst)
{
   uint8_t *p = dst->bytes.data();
   switch (format) {
   case SVGA3D_UYVY:
      libyuv::ARGBToUYVY(argb, W * 4, p, (int)dst->image.rowPitch, W, H);
      break;
   case SVGA3D_YUY2:
      libyuv::ARGBToYUY2(argb, W * 4, p, (int)dst->image.rowPitch, W, H);
      break;
   case SVGA3D_NV12:
      libyuv::ARGBToNV12(argb, W * 4, p, W, p + W * H, W, W, H);
      break;
   case SVGA3D_AYUV:
      libyuv::ARGBToI444(argb, W * 4, p, W, p + W * H, W, p + 2 * W * H, W, W, H);
      break;
   default: {
      uint8_t *v = p + W * H;
      uint8_t *u = v + (W / 2) * (H / 2);
      libyuv::ARGBToI420(argb, W * 4, p, W, u, W / 2, v, W / 2, W, H);
      break;
   }
   }
}

/*
 * One video pair at 1080p, ours and libyuv's alternating inside each
 * iteration so both see the same machine state. ratio = our time over
 * libyuv's; the goal is 2 or less.
 */
void
BM_VideoPair(benchmark::State &state)
{
   uint32_t format = kVideo[state.range(0)];
   bool toRGB = state.range(1) == 0;
   uint32_t rgb = state.range(2) == 0 ? SVGA3D_X8R8G8B8 : SVGA3D_A8R8G8B8;
   Img video(format, W, H), colour(rgb, W, H), out(toRGB ? rgb : format, W, H);
   std::vector<uint8_t> ref(toRGB ? (size_t)W * H * 4 : out.bytes.size());
   Img refVideo(format, W, H);
   SVGA3dCopyBox box = { 0, 0, 0, W, H, 1, 0, 0, 0 };
   const Img &src = toRGB ? video : colour;
   double ours = 0, theirs = 0;
   for (auto _ : state) {
      auto t0 = std::chrono::steady_clock::now();
      SVGA3dSurface_CopyBox(&src.image, &out.image, &box);
      benchmark::DoNotOptimize(out.bytes.data());
      auto t1 = std::chrono::steady_clock::now();
      if (toRGB) {
         LibyuvConvert(format, video, ref.data());
         benchmark::DoNotOptimize(ref.data());
      } else {
         LibyuvFromARGB(format, colour.bytes.data(), &refVideo);
         benchmark::DoNotOptimize(refVideo.bytes.data());
      }
      auto t2 = std::chrono::steady_clock::now();
      ours += std::chrono::duration<double>(t1 - t0).count();
      theirs += std::chrono::duration<double>(t2 - t1).count();
   }
   double n = (double)state.iterations();
   state.counters["ours_ms"] = ours / n * 1e3;
   state.counters["libyuv_ms"] = theirs / n * 1e3;
   state.counters["ratio"] = ours / theirs;
   if (toRGB && format != SVGA3D_AYUV) {
      /* The largest channel difference to libyuv, the alpha byte left out. */
      int maxDiff = 0;
      for (size_t i = 0; i < ref.size(); i++) {
         if (i % 4 != 3) {
            int d = abs((int)ref[i] - (int)out.bytes[i]);
            maxDiff = d > maxDiff ? d : maxDiff;
         }
      }
      state.counters["maxDiff"] = maxDiff;
   }
   state.SetItemsProcessed((int64_t)state.iterations() * W * H);
}
/* Format (UYVY, YUY2, NV12, YV12, AYUV) x direction (to colour, from colour) x XRGB or ARGB. */
BENCHMARK(BM_VideoPair)->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 0, 1 }, { 0, 1 } })
   ->Unit(benchmark::kMillisecond);

/* A premultiplied source with a spread of alphas, 1024 x 1024 pixels. */
constexpr uint32_t BW = 1024;
constexpr uint32_t BH = 1024;

void
FillPremultiplied(std::vector<uint32_t> *px)
{
   for (size_t i = 0; i < px->size(); i++) {
      uint32_t a = (uint32_t)(i * 7) & 0xFF;
      uint32_t c = (uint32_t)(i * 13) % (a + 1);
      (*px)[i] = a << 24 | c << 16 | (c / 2) << 8 | (c / 3);
   }
}

void
BM_AlphaBlendOurs(benchmark::State &state)
{
   std::vector<uint32_t> src(BW * BH), dst(BW * BH, 0xFF204060);
   FillPremultiplied(&src);
   SVGA3dSurfaceImage s = { SVGA3D_A8R8G8B8, { BW, BH, 1 }, BW * 4, BW * BH * 4, src.data() };
   SVGA3dSurfaceImage d = { SVGA3D_A8R8G8B8, { BW, BH, 1 }, BW * 4, BW * BH * 4, dst.data() };
   SVGA3dCopyBox box = { 0, 0, 0, BW, BH, 1, 0, 0, 0 };
   for (auto _ : state) {
      SVGA3dLogicOps_AlphaBlend(&s, &d, 255, true, &box);
      benchmark::DoNotOptimize(dst.data());
   }
   state.SetItemsProcessed((int64_t)state.iterations() * BW * BH);
}
BENCHMARK(BM_AlphaBlendOurs);

void
BM_BlendRect32Ours(benchmark::State &state)
{
   std::vector<uint32_t> src(BW * BH), dst(BW * BH, 0xFF204060);
   FillPremultiplied(&src);
   for (auto _ : state) {
      SVGA3dBlt_BlendRect32(src.data(), 0, 0, BW * 4, dst.data(), 0, 0, BW * 4, BW, BH);
      benchmark::DoNotOptimize(dst.data());
   }
   state.SetItemsProcessed((int64_t)state.iterations() * BW * BH);
}
BENCHMARK(BM_BlendRect32Ours);

void
BM_AlphaBlendPixman(benchmark::State &state)
{
   std::vector<uint32_t> src(BW * BH), dst(BW * BH, 0xFF204060);
   FillPremultiplied(&src);
   pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, BW, BH, src.data(), BW * 4);
   pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, BW, BH, dst.data(), BW * 4);
   for (auto _ : state) {
      pixman_image_composite32(PIXMAN_OP_OVER, s, nullptr, d, 0, 0, 0, 0, 0, 0, BW, BH);
      benchmark::DoNotOptimize(dst.data());
   }
   pixman_image_unref(s);
   pixman_image_unref(d);
   state.SetItemsProcessed((int64_t)state.iterations() * BW * BH);
}
BENCHMARK(BM_AlphaBlendPixman);

} // namespace

BENCHMARK_MAIN();
