/*
 * svga3dBlt.h --
 *
 *    The software copy engine between mapped surface images: box copies
 *    with format conversion, the overlap-safe copy inside one image, raw
 *    copies between block-compatible formats, the predicates that tell a
 *    caller in advance whether a pair converts, and the per-format row
 *    converters the copy chooses between. Reentrant; the caller owns both
 *    images for the duration of a call.
 */
#pragma once

#include <stdint.h>

#include "svga3dSurface.h"

/*
 * A converter copies one slice: both images are single-slice views and
 * the box is clipped, with z = srcz = 0 and d = 1.
 */
typedef void (*SVGA3dBltConverter)(const SVGA3dSurfaceImage *src,
                                   const SVGA3dSurfaceImage *dst, const SVGA3dCopyBox *box);

void SVGA3dSurface_CopyBox(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                           const SVGA3dCopyBox *copyBox);
void SVGA3dSurface_CopyBoxes(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *copyBoxes, uint32_t count);
void SVGA3dSurface_CopyBoxWithin(const SVGA3dSurfaceImage *image, const SVGA3dCopyBox *copyBox);
bool SVGA3dSurface_SameBlockSize(SVGA3dSurfaceFormat a, SVGA3dSurfaceFormat b);

bool SVGA3dBlt_SameLayout(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst);
bool SVGA3dBlt_CanConvert(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst);
bool SVGA3dBlt_CanConvertStorage(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst);
bool SVGA3dBlt_CanCopyRaw(SVGA3dSurfaceFormat srcFormat, const SVGA3dSize *srcSize,
                          const SVGA3dBox *srcBox, SVGA3dSurfaceFormat dstFormat,
                          const SVGA3dSize *dstSize, const SVGA3dBox *dstBox);
void SVGA3dBlt_CopyBoxRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dBox *srcBox, const SVGA3dBox *dstBox);
void SVGA3dBlt_CopyBoxMaybeRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                               const SVGA3dCopyBox *copyBox, bool convert);

/* True when a copy of the pair goes texel by texel, with no converter of its own. */
bool SVGA3dBlt_TakesTexelPath(SVGA3dSurfaceFormat src, SVGA3dSurfaceFormat dst);

/* 32, 16, 15 or 8: the depth the raster module works a format in. */
uint32_t SVGA3dBlt_RasterDepth(SVGA3dSurfaceFormat format);

/* Integer limited-range BT.601 without a rounding term: 0x00RRGGBB. */
uint32_t SVGA3dBlt_YUVToRGB(int y, int u, int v);

/* The converters, by the pairs the copy chooses them for. */
void SVGA3dBlt_RasterConvert(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_CopyRows(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                        const SVGA3dCopyBox *box);
void SVGA3dBlt_CopyBlocks(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_CopyPlanar(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_ConvertTexelsRaw(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                                const SVGA3dCopyBox *box);
void SVGA3dBlt_ConvertTexels(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_XRGBToARGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_SwapRedBlue32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_D24X8ToR24X8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_RGBA32ToRGB32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_RGB32ToRGBA32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_16BitToRGBA8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_RGBA8To16Bit(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_L8A8ToRGBA32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_CxV8U8ToQ8W8V8U8(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                                const SVGA3dCopyBox *box);
void SVGA3dBlt_SwapPackedYUV(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                             const SVGA3dCopyBox *box);
void SVGA3dBlt_YUY2ToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_UYVYToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_YV12ToXRGB(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_PlanarPackedYUV(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                               const SVGA3dCopyBox *box);
/* Video to and from 32-bit B, G, R, A texels, byte-exact with the per-texel path. */
void SVGA3dBlt_VideoToRGB32(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_RGB32ToVideo(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                            const SVGA3dCopyBox *box);
void SVGA3dBlt_NV12ToYV12(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);
void SVGA3dBlt_YV12ToNV12(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                          const SVGA3dCopyBox *box);

/*
 * The NV12 -> YUY2 row pair with or without its vector part; both give the
 * same bytes (exposed so that tests can hold them against each other).
 */
void SVGA3dBlt_NV12RowToYUY2(const uint8_t *luma, const uint8_t *chroma, uint8_t *out,
                             uint32_t pairs, bool useVector);
