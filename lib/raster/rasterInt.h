/*
 * rasterInt.h --
 *
 *    What the raster files share: pixel addressing (offsets are formed in
 *    size_t so that a large buffer cannot wrap a 32-bit product) and the
 *    choice of vector rows.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

/* Set at start-up from the processor; tests clear it to run the SSE2 rows too. */
extern bool rasterUseAvx2;

template <typename T>
static inline T *
RasterAt(T *base, uint32_t pitch, uint32_t bytesPerPixel, uint32_t x, uint32_t y)
{
   return base + (size_t)y * pitch + (size_t)x * bytesPerPixel;
}
