/*
 * sCompare.h --
 *
 *    Comparison of two surface images of the same size: bit-exact under
 *    per-format masks, per channel with float tolerances, or by error
 *    measures (RMS, log similarity, SSIM), and a painted difference image.
 *    Used to check rendered images; pure, any thread.
 */
#pragma once

#include <stdint.h>

#include "svga3dSurface.h"

struct SCompareExactMask {
   uint32_t format;
   uint32_t unitSize;   /* bytes: 1, 2, 4 or 8 */
   uint64_t mask;       /* the bits that matter */
};

extern const SCompareExactMask g_SCompareExactMasks[SVGA3D_FORMAT_MAX];

struct SCompareTolerance {
   float red;
   float green;
   float blue;
   float alpha;
};

/* SCompare_ChannelError flags. */
enum : uint32_t {
   SCOMPARE_CLAMP = 1u << 0,   /* depth and stencil: both values clamped to 0..1 */
   SCOMPARE_HALF = 1u << 1,    /* signed and mixed formats span -1..1 */
};

bool SCompare_SameSize(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b);
bool SCompare_Exact(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
                    bool verbose);
bool SCompare_ExactAnyFormat(const SVGA3dSurfaceImage *expected,
                             const SVGA3dSurfaceImage *actual, bool verbose);
bool SCompare_WithTolerance(const SVGA3dSurfaceImage *expected,
                            const SVGA3dSurfaceImage *actual,
                            const SCompareTolerance *tolerance, bool verbose);
bool SCompare_Default(const SVGA3dSurfaceImage *expected, const SVGA3dSurfaceImage *actual,
                      bool verbose);
double SCompare_RectRMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b,
                        const SVGA3dRect *rect, double *outRMS);
double SCompare_RMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b, double *outRMS);
void SCompare_BlockRMS(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b,
                       double *outMax, double *outMean);
double SCompare_LogSimilarity(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b);
double SCompare_SSIM(const SVGA3dSurfaceImage *a, const SVGA3dSurfaceImage *b,
                     uint32_t blockSize, double *outMin);
void SCompare_DiffImage(const SVGA3dSurfaceImage *reference, const SVGA3dSurfaceImage *actual,
                        const SVGA3dSurfaceImage *out);
float SCompare_ChannelError(uint32_t flags, float expected, float actual);
uint32_t SCompare_DiffColorFloat(const float expected[3], const float actual[3]);
