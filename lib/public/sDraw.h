/*
 * sDraw.h --
 *
 *    Software texel access: reads and writes single texels of a mapped
 *    surface image in the common SVGA3D formats as four float channels.
 *    The slow, exact fallback of the box copies, the image comparison and
 *    the built-in font. Pure functions on caller-owned images; no locking.
 */
#pragma once

#include <stdint.h>

#include "svga3dSurface.h"

/* For depth formats r is depth and g stencil; luminance fills r, g and b. */
struct SDrawColor {
   float r;
   float g;
   float b;
   float a;
};

/*
 * Channel coding as the blockDesc flag that selects it: UINT for unsigned
 * normalised, SINT for signed normalised, 0 for floating point.
 */
enum : uint32_t {
   SDRAW_CODING_FLOAT = 0,
   SDRAW_CODING_SNORM = SVGA3DBLOCKDESC_SINT,
   SDRAW_CODING_UNORM = SVGA3DBLOCKDESC_UINT,
};

SDrawColor SDraw_GetRaw(const void *texel, const SVGA3dSurfaceDesc *desc);
void SDraw_PutRaw(void *texel, const SVGA3dSurfaceDesc *desc, const SDrawColor *color);
SDrawColor SDraw_Get(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z);
void SDraw_Put(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
               const SDrawColor *color);
void SDraw_FillRect(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y, uint32_t z,
                    uint32_t width, uint32_t height, const SDrawColor *color);
void SDraw_DrawLine(const SVGA3dSurfaceImage *image, uint32_t x0, uint32_t y0, uint32_t x1,
                    uint32_t y1, const SDrawColor *color);
void SDraw_DrawGradient(const SVGA3dSurfaceImage *image, uint32_t x, uint32_t y,
                        uint32_t columns, uint32_t rows, const SDrawColor *colorA,
                        const SDrawColor *colorB);
void SDraw_ClearImage(const SVGA3dSurfaceImage *image);
void SDraw_Log(const SVGA3dSurfaceImage *image);

bool SDraw_IsAccessibleFormat(SVGA3dSurfaceFormat format);
bool SDraw_IsDrawableFormat(SVGA3dSurfaceFormat format);

float SDraw_GetChannel(uint32_t coding, uint32_t bits, uint32_t bitOffset, const void *texel,
                       float defaultValue);
void SDraw_PutChannel(float value, uint32_t coding, uint32_t bits, uint32_t bitOffset,
                      void *texel);
float SDraw_SRGBToLinear(float x);
float SDraw_LinearToSRGB(float x);
float SDraw_Float11ToFloat(uint32_t bits);
float SDraw_Float10ToFloat(uint32_t bits);
void SDraw_YUVTexelPointers(SVGA3dSurfaceFormat format, uint8_t *slice, uint32_t rowPitch,
                            uint32_t height, uint32_t x, uint32_t y, uint8_t **outY,
                            uint8_t **outU, uint8_t **outV);
