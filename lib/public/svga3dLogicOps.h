/*
 * svga3dLogicOps.h --
 *
 *    The 2D operations of the SVGA3D model on surface images in host
 *    memory: a fill and a box copy through a logic operation, constant- or
 *    per-pixel-alpha blends, colour-keyed copies and the coverage blend of
 *    anti-aliased text. Nothing clips: boxes and rectangles must lie inside
 *    both images. Pure; any thread.
 */
#pragma once

#include <stdint.h>

#include "svga3dSurface.h"

/* The logic operations; 7 carries a ternary raster code of its own. */
enum : uint32_t {
   SVGA3D_LOGICOP_COPY = 1,
   SVGA3D_LOGICOP_NOT = 2,
   SVGA3D_LOGICOP_AND = 3,
   SVGA3D_LOGICOP_OR = 4,
   SVGA3D_LOGICOP_XOR = 5,
   SVGA3D_LOGICOP_XNOR = 6,
   SVGA3D_LOGICOP_ROP3 = 7,
};

/* 512-byte tables: display to linear (0..255), linear to display (256..511). */
struct SVGA3dGammaTables {
   const uint8_t *data;
   uint32_t stride;
};

uint32_t SVGA3dLogicOps_ToRasterOp(uint32_t logicOp, uint32_t rop3);
void SVGA3dLogicOps_ColorFill(const SVGA3dSurfaceImage *image, uint32_t color, uint32_t logicOp,
                              uint32_t rop3, const SVGA3dRect *rect);
void SVGA3dLogicOps_BitBlt(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                           uint32_t logicOp, uint32_t rop3, const SVGA3dCopyBox *box);
void SVGA3dLogicOps_AlphaBlend(const SVGA3dSurfaceImage *src, const SVGA3dSurfaceImage *dst,
                               uint32_t alpha, bool perPixelAlpha, const SVGA3dCopyBox *box);
void SVGA3dBlt_BlendRect32(const void *srcPixels, uint32_t srcX, uint32_t srcY,
                           uint32_t srcPitch, void *dstPixels, uint32_t dstX, uint32_t dstY,
                           uint32_t dstPitch, uint32_t width, uint32_t height);
void SVGA3dLogicOps_TransparencyBlt(const SVGA3dSurfaceImage *src,
                                    const SVGA3dSurfaceImage *dst, uint32_t key,
                                    bool compareAlpha, const SVGA3dCopyBox *box);
void SVGA3dLogicOps_GammaBlend(const SVGA3dSurfaceImage *dst,
                               const SVGA3dGammaTables *gammaTables,
                               const SVGA3dSurfaceImage *src, int32_t tableIndex,
                               uint32_t linearColor, uint32_t color, uint32_t srcX,
                               uint32_t srcY, const SVGA3dRect *rect);

/* One row of the blend with or without its vector part (tests hold them together). */
void SVGA3dLogicOps_BlendRow(const uint8_t *src, uint8_t *dst, uint32_t width, uint32_t alpha,
                             bool perPixelAlpha, bool useVector);
