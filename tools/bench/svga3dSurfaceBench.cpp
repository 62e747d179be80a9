/*
 * Per-command surface math: ns per SVGA3dSurface_CalcSurfaceSize and per
 * SVGA3dSurface_CalcSubresourceOffset of a mipmapped array, each against
 * a reference that computes the same numbers with a plain 64-bit loop and
 * no saturation. Both of each pair run in every iteration, a batch of
 * calls each ("ratio": ours over the plain loop).
 */
#include <stdint.h>

#include <benchmark/benchmark.h>

#include "interleaved.h"
#include "svga3dSurface.h"

namespace {

const uint32_t kFormat = SVGA3D_R8G8B8A8_UNORM;
const uint32_t kMips = 11;
const uint32_t kArray = 6;
const uint32_t kAlignLog2 = 4;

inline uint64_t
AlignUp(uint64_t v)
{
   const uint64_t a = (uint64_t)1 << kAlignLog2;
   return (v + a - 1) & ~(a - 1);
}

/* The reference: the same layout with 64-bit sums and no saturation. */
uint64_t
PlainImageSize(const SVGA3dSurfaceDesc *d, uint32_t w, uint32_t h, uint32_t depth)
{
   uint64_t pitch = (uint64_t)((w + d->blockWidth - 1) / d->blockWidth) * d->pitchBytesPerBlock;
   uint64_t rows = (h + d->blockHeight - 1) / d->blockHeight;
   return pitch * rows * ((depth + d->blockDepth - 1) / d->blockDepth);
}

inline uint32_t
Mip(uint32_t v, uint32_t m)
{
   v >>= m;
   return v ? v : 1;
}

uint64_t
PlainChain(const SVGA3dSize &s, uint32_t mips)
{
   const SVGA3dSurfaceDesc *d = &g_SVGA3dSurfaceDescs[kFormat];
   uint64_t total = 0;
   for (uint32_t m = 0; m < mips; m++) {
      total = AlignUp(total) + PlainImageSize(d, Mip(s.width, m), Mip(s.height, m),
                                              Mip(s.depth, m));
   }
   return total;
}

uint64_t
PlainSurfaceSize(const SVGA3dSize &s)
{
   return AlignUp(PlainChain(s, kMips)) * kArray;
}

uint64_t
PlainSubresourceOffset(const SVGA3dSize &s, uint32_t mip, uint32_t index)
{
   const SVGA3dSurfaceDesc *d = &g_SVGA3dSurfaceDescs[kFormat];
   uint64_t chain = AlignUp(PlainChain(s, kMips));
   uint64_t off = 0;
   for (uint32_t m = 0; m < mip; m++) {
      off += AlignUp(PlainImageSize(d, Mip(s.width, m), Mip(s.height, m), Mip(s.depth, m)));
   }
   return index * chain + off;
}

/* Both sides of each pair must compute the same number. */
bool
SameResults()
{
   SVGA3dSize size = { 1024, 1024, 1 };
   return SVGA3dSurface_CalcSurfaceSize(kFormat, SVGA3D_SURFACE_ALIGN16, &size, kMips, kArray,
                                        1) == PlainSurfaceSize(size) &&
          SVGA3dSurface_CalcSubresourceOffset(kFormat, &size, kMips, kArray, false, kMips - 1,
                                              kArray - 1, 0, kAlignLog2) ==
             PlainSubresourceOffset(size, kMips - 1, kArray - 1);
}

/* Calls per timed batch: one call is too short to time alone. */
const int kBatch = 1000;

void
BM_CalcSurfaceSizeVsPlain(benchmark::State &state)
{
   SVGA3dSize size = { 1024, 1024, 1 };
   if (!SameResults()) {
      state.SkipWithError("the reference computes other sizes");
   }
   nvlbench::RunInterleaved(
      state,
      [&size] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(size);
            benchmark::DoNotOptimize(SVGA3dSurface_CalcSurfaceSize(
               kFormat, SVGA3D_SURFACE_ALIGN16, &size, kMips, kArray, 1));
         }
      },
      [&size] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(size);
            benchmark::DoNotOptimize(PlainSurfaceSize(size));
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CalcSurfaceSizeVsPlain)->UseManualTime();

void
BM_CalcSubresourceOffsetVsPlain(benchmark::State &state)
{
   SVGA3dSize size = { 1024, 1024, 1 };
   uint32_t mip = kMips - 1, index = kArray - 1;
   nvlbench::RunInterleaved(
      state,
      [&] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(size);
            benchmark::DoNotOptimize(mip);
            benchmark::DoNotOptimize(SVGA3dSurface_CalcSubresourceOffset(
               kFormat, &size, kMips, kArray, false, mip, index, 0, kAlignLog2));
         }
      },
      [&] {
         for (int i = 0; i < kBatch; i++) {
            benchmark::DoNotOptimize(size);
            benchmark::DoNotOptimize(mip);
            benchmark::DoNotOptimize(PlainSubresourceOffset(size, mip, index));
         }
      });
   state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CalcSubresourceOffsetVsPlain)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
