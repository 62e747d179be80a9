/*
 * Pixel conversion, region union and rectangle scaling against their
 * references measured in the same run: memcpy for same-depth copies,
 * pixman's SRC composite for conversions and transformed scaling, and
 * pixman's region union. Each benchmark runs ours and its reference in
 * every iteration ("ratio": ours over the reference).
 */
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <pixman.h>

#include "interleaved.h"
#include "raster.h"
#include "region.h"

namespace {

struct Format {
   const char *name;
   int depth;
   bool pseudo;
   int bytes;
   pixman_format_code_t pixman;
};

const Format kFormats[] = {
   {"32", 32, false, 4, PIXMAN_x8r8g8b8},
   {"16", 16, false, 2, PIXMAN_r5g6b5},
   {"15", 15, false, 2, PIXMAN_x1r5g5b5},
   {"24", 24, false, 3, PIXMAN_r8g8b8},
   {"8", 8, true, 1, PIXMAN_c8},
};

struct Pair {
   const Format *src, *dst;
};

/* 32->32, 16->32, 15->32, 24->32, 8->32 and 32->16. */
Pair
PairOf(int64_t i)
{
   static const Format k16 = {"16", 16, false, 2, PIXMAN_r5g6b5};
   static const Format k32 = {"32", 32, false, 4, PIXMAN_a8r8g8b8};
   if (i == 5) {
      return {&kFormats[0], &k16};
   }
   return {&kFormats[i], &k32};
}

struct Images {
   int w, h;
   int srcPitch, dstPitch;
   uint8_t *src, *dst;
   uint32_t palette[256];
   Images(const Pair &p, int w_, int h_) : w(w_), h(h_)
   {
      srcPitch = (w * p.src->bytes + 3) & ~3;
      dstPitch = (w * p.dst->bytes + 3) & ~3;
      src = (uint8_t *)aligned_alloc(64, ((size_t)srcPitch * h + 63) & ~(size_t)63);
      dst = (uint8_t *)aligned_alloc(64, ((size_t)dstPitch * h + 63) & ~(size_t)63);
      std::mt19937 rng(1);
      for (size_t i = 0; i < (size_t)srcPitch * h; i++) {
         src[i] = (uint8_t)rng();
      }
      memset(dst, 0, (size_t)dstPitch * h);
      for (int i = 0; i < 256; i++) {
         palette[i] = rng() & 0xFFFFFF;
      }
   }
   ~Images()
   {
      free(src);
      free(dst);
   }
};

void
SetLabels(benchmark::State &state, const Pair &p, int w, int h)
{
   state.SetLabel(std::string(p.src->name) + "->" + p.dst->name + " " + std::to_string(w) +
                  "x" + std::to_string(h));
   state.SetItemsProcessed(state.iterations() * (int64_t)w * h);
}

void
ConvertOurs(const Pair &p, Images &im)
{
   Raster_ConvertPixels(im.dst, im.dstPitch, p.dst->depth, im.src, im.srcPitch, p.src->depth,
                        p.src->pseudo, im.palette, 0, 0, 0, 0, im.w, im.h);
   benchmark::ClobberMemory();
}

/* Arguments: pair index, width, height. */
void
BM_ConvertOursVsPixman(benchmark::State &state)
{
   Pair p = PairOf(state.range(0));
   int w = (int)state.range(1), h = (int)state.range(2);
   Images im(p, w, h);
   Images ref(p, w, h);
   pixman_image_t *s = pixman_image_create_bits(p.src->pixman, w, h, (uint32_t *)(void *)ref.src,
                                                ref.srcPitch);
   pixman_image_t *d = pixman_image_create_bits(p.dst->pixman, w, h, (uint32_t *)(void *)ref.dst,
                                                ref.dstPitch);
   pixman_indexed_t indexed;
   if (p.src->pseudo) {
      memset(&indexed, 0, sizeof indexed);
      for (int i = 0; i < 256; i++) {
         indexed.rgba[i] = ref.palette[i] | 0xFF000000u;
      }
      pixman_image_set_indexed(s, &indexed);
   }
   nvlbench::RunInterleaved(
      state, [&] { ConvertOurs(p, im); },
      [&] {
         pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, w, h);
         benchmark::ClobberMemory();
      });
   pixman_image_unref(s);
   pixman_image_unref(d);
   SetLabels(state, p, w, h);
}

/* Same-depth copies against memcpy of the rows. */
void
BM_ConvertOursVsMemcpy(benchmark::State &state)
{
   Pair p = PairOf(state.range(0));
   int w = (int)state.range(1), h = (int)state.range(2);
   Images im(p, w, h);
   Images ref(p, w, h);
   nvlbench::RunInterleaved(
      state, [&] { ConvertOurs(p, im); },
      [&] {
         for (int y = 0; y < h; y++) {
            memcpy(ref.dst + (size_t)y * ref.dstPitch, ref.src + (size_t)y * ref.srcPitch,
                   (size_t)w * 4);
         }
         benchmark::ClobberMemory();
      });
   SetLabels(state, p, w, h);
}

void
ConvertArgs(benchmark::internal::Benchmark *b)
{
   for (int pair = 0; pair < 6; pair++) {
      b->Args({pair, 1920, 1080});
      b->Args({pair, 64, 64});
   }
}

BENCHMARK(BM_ConvertOursVsPixman)->Apply(ConvertArgs)->UseManualTime();
BENCHMARK(BM_ConvertOursVsMemcpy)->Args({0, 1920, 1080})->Args({0, 64, 64})->UseManualTime();

/* 1000 tile-aligned 16..64-pixel rectangles over a 1920 x 1080 screen. */
std::vector<Rect>
TileRects()
{
   std::mt19937 rng(5);
   std::vector<Rect> rs;
   for (int i = 0; i < 1000; i++) {
      int x = (int)(rng() % 120) * 16, y = (int)(rng() % 67) * 16;
      int w = 16 * (1 + (int)(rng() % 4)), h = 16 * (1 + (int)(rng() % 4));
      rs.push_back(Rect{x, y, x + w, y + h});
   }
   return rs;
}

/*
 * Argument: rectangle limit (0 = none); tile 16 with any limit. The
 * reference is pixman's union without limits ("pixman_rects").
 */
void
BM_RegionUnionOursVsPixman(benchmark::State &state)
{
   std::vector<Rect> rs = TileRects();
   uint32_t count = 0;
   int pixmanCount = 0;
   nvlbench::RunInterleaved(
      state,
      [&] {
         Region r;
         Region_Init(&r);
         if (state.range(0) != 0) {
            Region_SetLimits(&r, (uint32_t)state.range(0), 16, nullptr);
         }
         for (const Rect &x : rs) {
            Region_UnionRect(&r, &x);
         }
         count = r.count;
         Region_Uninit(&r);
      },
      [&] {
         pixman_region32_t r;
         pixman_region32_init(&r);
         for (const Rect &x : rs) {
            pixman_region32_union_rect(&r, &r, x.left, x.top, (unsigned)(x.right - x.left),
                                       (unsigned)(x.bottom - x.top));
         }
         pixmanCount = pixman_region32_n_rects(&r);
         pixman_region32_fini(&r);
      });
   state.counters["rects"] = count;
   state.counters["pixman_rects"] = pixmanCount;
}
BENCHMARK(BM_RegionUnionOursVsPixman)->Arg(0)->Arg(256)->Arg(64)->Arg(16)->UseManualTime();

struct ScaleImages {
   std::vector<uint32_t> src, dst;
   ScaleImages() : src(1920 * 1080), dst(1280 * 720)
   {
      std::mt19937 rng(3);
      for (uint32_t &p : src) {
         p = rng();
      }
   }
};

/* Argument: 0 nearest, 1 filtered. */
void
BM_ScaleOursVsPixman(benchmark::State &state)
{
   ScaleImages im;
   ScaleImages ref;
   Rect dr = {0, 0, 1280, 720}, sr = {0, 0, 1920, 1080};
   pixman_image_t *s = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1920, 1080, ref.src.data(),
                                                1920 * 4);
   pixman_image_t *d = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1280, 720, ref.dst.data(),
                                                1280 * 4);
   pixman_transform_t t;
   pixman_transform_init_scale(&t, pixman_double_to_fixed(1.5), pixman_double_to_fixed(1.5));
   pixman_image_set_transform(s, &t);
   pixman_image_set_filter(s, state.range(0) ? PIXMAN_FILTER_BILINEAR : PIXMAN_FILTER_NEAREST,
                           nullptr, 0);
   pixman_image_set_repeat(s, PIXMAN_REPEAT_PAD);
   nvlbench::RunInterleaved(
      state,
      [&] {
         Raster_ScaleRect(im.dst.data(), 1280 * 4, &dr, &dr, im.src.data(), 1920 * 4, &sr,
                          (int)state.range(0));
         benchmark::ClobberMemory();
      },
      [&] {
         pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, 0, 0, 1280, 720);
         benchmark::ClobberMemory();
      });
   pixman_image_unref(s);
   pixman_image_unref(d);
   state.SetItemsProcessed(state.iterations() * 1280 * 720);
}
BENCHMARK(BM_ScaleOursVsPixman)->Arg(0)->Arg(1)->UseManualTime();

} // namespace
BENCHMARK_MAIN();
