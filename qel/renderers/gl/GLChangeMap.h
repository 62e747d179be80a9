/*
 * GLChangeMap.h --
 *
 *    The GPU change map of two screen images: the tile bitmap (one bit per
 *    8x8 block, eight blocks a byte, rows from the top) and the copy of the
 *    changed 64x64 tiles into a host image. GL thread only.
 */
#pragma once

#include <stdint.h>

#include "GLManager.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One rectangle of the tile walk and where its pixels sit in the pack buffer. */
typedef struct GLChangeMapRect {
   uint32_t x, y, w, h;
   uint32_t offset;
} GLChangeMapRect;

typedef void (*GLChangeMapVisit)(const GLChangeMapRect *rect, void *context);

void GLChangeMap_Layout(uint32_t width, uint32_t height, uint32_t *columns, uint32_t *rows,
                        uint32_t *bytesPerRow);
GLChangeMapEntry *GLChangeMap_FindEntry(uint32_t height, uint32_t width);
/* False: the GPU path cannot serve these images (or mapLength is short); the CPU one runs. */
bool GLChangeMap_GetChangeMap(const RenderOpsImageId *prev, const RenderOpsImageId *cur,
                              uint32_t mapLength, uint32_t *mapSize, void *map);
uint32_t GLChangeMap_ForEachTile(uint32_t height, uint32_t width, const GLChangeMapEntry *entry,
                                 const uint8_t *map, GLChangeMapVisit visit, void *context);
/* False when the dirty tiles could not be copied into the host image. */
bool GLChangeMap_ChangeMapBltToBGRX(const RenderOpsImageId *cur, const void *map, void *pixels,
                                    uint32_t pitch);

#ifdef __cplusplus
}
#endif
